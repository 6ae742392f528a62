#pragma once

#include <QString>

#include "global/secret.h"

class QWidget;

namespace store {
class Service;
}

namespace app {

class Navigator;
class Window;

// Setting a PIN: at first start, after the wipe and as the second step of a PIN change.
class PinSetupFlow {
public:
    PinSetupFlow(store::Service& store, Navigator& pages) : m_store(store), m_pages(pages) {}

    // The page with the PIN and its repeat; `pinChange`: below the change page's toolbar.
    [[nodiscard]] QWidget* setPinPage(Window* window, bool pinChange);
    // Puts `password` in force, saves the accounts under it and opens the main page.
    void savePin(global::SecretString password, Window* window, bool pinChange);

private:
    store::Service& m_store;
    Navigator& m_pages;
};

}  // namespace app
