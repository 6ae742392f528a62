// The automatic lock of the main page.
#include "app/accounts/autolock.h"

#include <memory>

#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "app/kit/widgets.h"
#include "app/kit/popup.h"
#include "app/kit/window.h"
#include "app/service.h"

namespace app {
namespace {
constexpr int64_t kDefaultPeriod = 120;
}

int64_t AutoLock::checkPeriodblockApp() const {
    const int64_t period = m_service.store().Period();
    return period > 0 ? period : kDefaultPeriod;
}

void AutoLock::stop() {
    if (stopVerifyPassword) stopVerifyPassword();
}

void AutoLock::verifyPassword(QMenu* settingsMenu, Window* window) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    stopVerifyPassword = makeStopFunction([stopped] { *stopped = true; });
    auto remaining = std::make_shared<int64_t>(checkPeriodblockApp());
    // The countdown belongs to the main page: whatever replaces the page ends it too.
    QWidget* owner = window->content();
    auto* ticker = new QTimer(owner != nullptr ? static_cast<QObject*>(owner) : static_cast<QObject*>(window));
    ticker->setObjectName(QStringLiteral("lockTicker"));
    ticker->setInterval(m_service.tickInterval);
    QPointer<QMenu> menu(settingsMenu);
    QPointer<Window> win(window);
    QObject::connect(ticker, &QTimer::timeout, ticker, [this, ticker, stopped, remaining, menu, win] {
        if (*stopped || *remaining < 0) {
            ticker->stop();
            return;
        }
        if (*remaining == 0 && m_service.store().size() != 0) {
            // The lock never comes over an open pop-up: it waits at 0 until the pop-up is gone.
            if (m_service.popupIsActive || ModalPopup::topmost() != nullptr) return;
            ticker->stop();
            if (win) lockApp(win, menu);
            return;
        }
        // Only the program's own pop-ups hold the countdown; a new period counts from here.
        if (m_service.popupIsActive)
            *remaining = checkPeriodblockApp();
        else
            --*remaining;
    });
    ticker->start();
}

void AutoLock::lockApp(Window* window, QMenu* settingsMenu) {
    // The lock forgets: the accounts and the PIN go from memory (the unlock reads the file again),
    // and with them what the page held of them.
    m_service.accounts().stop();
    m_service.push().stopPolling();
    m_service.store().lockAway();
    m_service.accounts().forget();
    auto content = m_service.store().folder()->getData();
    if (!content) {
        // No way back from here shows the accounts: back tries the lock again.
        m_service.errorPage(true, catalog("pinpage.get_data"), content.error(), {}, window,
                            [this](Window* w) { lockApp(w, nullptr); });
        return;
    }
    m_service.showPinPage(window, PinPageLock, std::move(*content));
    if (settingsMenu != nullptr && settingsMenu->isVisible()) settingsMenu->hide();
    m_service.accounts().stop();
    m_service.push().stopPolling();
}

}  // namespace app
