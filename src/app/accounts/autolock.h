#pragma once

#include <cstdint>
#include <functional>

class QMenu;

namespace app {

class Service;
class Window;

// The automatic lock: the main page's countdown and what locking does.
class AutoLock {
public:
    explicit AutoLock(Service& service) : m_service(service) {}

    // The countdown of the main page being built; `settingsMenu` is closed by the lock.
    void verifyPassword(QMenu* settingsMenu, Window* window);
    // The lock period in force, in seconds.
    [[nodiscard]] int64_t checkPeriodblockApp() const;
    // Reads the data file afresh and puts the PIN page in its lock state into the window.
    void lockApp(Window* window, QMenu* settingsMenu);
    // Stops the countdown (stopVerifyPassword).
    void stop();

    // Left by the main page; may be called any number of times.
    std::function<void()> stopVerifyPassword;

private:
    Service& m_service;
};

}  // namespace app
