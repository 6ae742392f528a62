// The automatic lock of the main page.
#include "app/accounts/autolock.h"

#include <memory>

#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "app/kit/popup.h"
#include "app/kit/tasks.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/views.h"
#include "store/store.h"

namespace app {
namespace {
constexpr int64_t kDefaultPeriod = 120;
}

int64_t AutoLock::lockPeriod() const {
    const int64_t period = m_store.Period();
    return period > 0 ? period : kDefaultPeriod;
}

void AutoLock::stop() {
    if (stopCountdown) stopCountdown();
}

void AutoLock::startCountdown(QMenu* settingsMenu, Window* window) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    stopCountdown = makeStopFunction([stopped] { *stopped = true; });
    auto remaining = std::make_shared<int64_t>(lockPeriod());
    // The countdown belongs to the main page: whatever replaces the page ends it too.
    QWidget* owner = window->content();
    auto* ticker = new QTimer(owner != nullptr ? static_cast<QObject*>(owner) : static_cast<QObject*>(window));
    ticker->setObjectName(QStringLiteral("lockTicker"));
    ticker->setInterval(m_clock.tick);
    QPointer<QMenu> menu(settingsMenu);
    QPointer<Window> win(window);
    QObject::connect(ticker, &QTimer::timeout, ticker, [this, ticker, stopped, remaining, menu, win] {
        if (*stopped || *remaining < 0) {
            ticker->stop();
            return;
        }
        if (*remaining == 0 && m_store.size() != 0) {
            // The lock never comes over an open pop-up: it waits at 0 until the pop-up is gone.
            if (m_modals.active() || ModalPopup::topmost() != nullptr) return;
            ticker->stop();
            if (win) lockApp(win, menu);
            return;
        }
        // Only the program's own pop-ups hold the countdown; a new period counts from here.
        if (m_modals.active())
            *remaining = lockPeriod();
        else
            --*remaining;
    });
    ticker->start();
}

void AutoLock::lockApp(Window* window, QMenu* settingsMenu) {
    // The lock forgets: the main page's work stops, the accounts and the PIN go from memory (the
    // unlock reads the file again), and with them what the pages held of them.
    m_session.mainPageLeft();
    m_store.lockAway();
    m_session.accountsForgotten();
    auto content = m_store.folder()->getData();
    if (!content) {
        // No way back from here shows the accounts: back tries the lock again.
        m_pages.errorPage(true, catalog("pinpage.get_data"), content.error(), {}, window,
                          [this](Window* w) { lockApp(w, nullptr); });
        return;
    }
    m_pages.pinPage(window, PinPageLock, std::move(*content));
    if (settingsMenu != nullptr && settingsMenu->isVisible()) settingsMenu->hide();
}

}  // namespace app
