#pragma once

#include <cstdint>
#include <functional>

class QMenu;

namespace store {
class Service;
}

namespace app {

class Navigator;
class Session;
class Window;
struct Clock;
class ModalGuard;

// The automatic lock: the main page's countdown and what locking does.
class AutoLock {
public:
    AutoLock(store::Service& store, Navigator& pages, Session& session, const ModalGuard& modals, const Clock& clock)
        : m_store(store), m_pages(pages), m_session(session), m_modals(modals), m_clock(clock) {}

    // Starts the countdown of the main page being built; `settingsMenu` is closed by the lock.
    void startCountdown(QMenu* settingsMenu, Window* window);
    // The lock period in force, in seconds.
    [[nodiscard]] int64_t lockPeriod() const;
    // Forgets the accounts, reads the data file afresh and puts the PIN page in its lock state into
    // the window.
    void lockApp(Window* window, QMenu* settingsMenu);
    // Stops the countdown (stopCountdown).
    void stop();

    // Left by the main page; may be called any number of times.
    std::function<void()> stopCountdown;

private:
    store::Service& m_store;
    Navigator& m_pages;
    Session& m_session;
    const ModalGuard& m_modals;
    const Clock& m_clock;
};

}  // namespace app
