#pragma once

#include <QString>

#include "global/secret.h"

class QWidget;

namespace app {

class Service;
class Window;

// Setting a PIN: at first start, after the wipe and as the second step of a PIN change.
class PinSetupFlow {
public:
    explicit PinSetupFlow(Service& service) : m_service(service) {}

    // The page with the PIN and its repeat; `pinChange`: below the change page's toolbar.
    [[nodiscard]] QWidget* setPinPage(Window* window, bool pinChange);
    // Puts `password` in force, saves the accounts under it and opens the main page.
    void savePin(global::SecretString password, Window* window, bool pinChange);

private:
    Service& m_service;
};

}  // namespace app
