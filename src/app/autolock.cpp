// The automatic lock of the main page.
#include <memory>

#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "app/service.h"
#include "app/widgets.h"
#include "app/window.h"

namespace app {
namespace {
constexpr int64_t kDefaultPeriod = 120;
}

int64_t Service::checkPeriodblockApp() const {
    auto locker = RLocker();
    std::lock_guard guard(locker);
    return Data.Period > 0 ? Data.Period : kDefaultPeriod;
}

void Service::verifyPassword(QMenu* settingsMenu, Window* window) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    stopVerifyPassword = makeStopFunction([stopped] { *stopped = true; });
    auto remaining = std::make_shared<int64_t>(checkPeriodblockApp());
    // The countdown belongs to the main page: whatever replaces the page ends it too.
    QWidget* owner = window->content();
    auto* ticker = new QTimer(owner != nullptr ? static_cast<QObject*>(owner) : static_cast<QObject*>(window));
    ticker->setObjectName(QStringLiteral("lockTicker"));
    ticker->setInterval(tickInterval);
    QPointer<QMenu> menu(settingsMenu);
    QPointer<Window> win(window);
    QObject::connect(ticker, &QTimer::timeout, ticker, [this, ticker, stopped, remaining, menu, win] {
        if (*stopped || *remaining < 0) {
            ticker->stop();
            return;
        }
        if (*remaining == 0) {
            bool any = false;
            {
                auto locker = RLocker();
                std::lock_guard guard(locker);
                any = !Data.Tickets.empty();
            }
            if (any) {
                ticker->stop();
                if (win) lockApp(win, menu);
                return;
            }
        }
        // Only the program's own pop-ups hold the countdown; a new period counts from here.
        if (popupIsActive)
            *remaining = checkPeriodblockApp();
        else
            --*remaining;
    });
    ticker->start();
}

void Service::lockApp(Window* window, QMenu* settingsMenu) {
    auto content = getData();
    if (!content) {
        // No way back from here shows the accounts: back tries the lock again.
        errorPage(true, catalog("pinpage.get_data"), content.error(), {}, window,
                  [this](Window* w) { lockApp(w, nullptr); });
        return;
    }
    showPinPage(window, PinPageLock, std::move(*content));
    if (settingsMenu != nullptr && settingsMenu->isVisible()) settingsMenu->hide();
    if (stopUpdateList) stopUpdateList();
    std::lock_guard guard(workClientMutex);
    for (auto& [address, keepPolling] : workClientMap) keepPolling = false;
}

}  // namespace app
