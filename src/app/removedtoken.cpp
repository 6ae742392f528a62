// Removal of one account, asked for by the user or by the account's server.
#include <QThread>

#include "app/service.h"
#include "app/widgets.h"
#include "app/window.h"
#include "global/log.h"

namespace app {

void Service::removeToken(int64_t position, bool removeUser, Window* window) {
    removeTokenWhere(
        [position](const store::TicketList& tickets) -> std::optional<size_t> {
            if (position < 0 || static_cast<uint64_t>(position) >= tickets.size()) return std::nullopt;
            return static_cast<size_t>(position);
        },
        removeUser, window);
}

bool Service::removeTokenWhere(const std::function<std::optional<size_t>(const store::TicketList&)>& pick,
                               bool removeUser, Window* window) {
    global::MaybeError saved;
    bool empty = false;
    {
        Lock();
        const std::optional<size_t> position = pick(Data.Tickets);
        if (!position || *position >= Data.Tickets.size()) {
            Unlock();
            // Nothing to remove; the user's confirmation has closed all the same.
            if (removeUser) popupIsActive = false;
            return false;
        }
        Data.Tickets.erase(*position);
        saved = SaveTickets();
        empty = Data.Tickets.empty();
        Unlock();
    }
    // The page callbacks read the store themselves: they run only after the lock is released,
    // and always on the GUI thread, which owns them and the widgets.
    QPointer<Window> win(window);
    if (QThread::currentThread() == m_gui->thread()) {
        afterRemoval(saved, removeUser, empty, win);
    } else {
        QMetaObject::invokeMethod(
            m_gui.get(), [this, saved, removeUser, empty, win] { afterRemoval(saved, removeUser, empty, win); },
            Qt::QueuedConnection);
    }
    return true;
}

void Service::afterRemoval(const global::MaybeError& saved, bool removeUser, bool empty, QPointer<Window> window) {
    if (saved) {
        if (removeUser && window)
            errorPage(
                true, catalog("remove.fail"), saved, [this] { popupIsActive = false; }, window);
        else
            global::Log("the data file was not saved after a removal: " + saved->message());
        return;
    }
    if (empty) {
        if (stopVerifyPassword) stopVerifyPassword();
        if (stopUpdateList) stopUpdateList();
        // Only the main page turns into the no-accounts page; a locked program stays on its PIN page.
        if (window && window->content() != nullptr && window->content()->objectName() == QLatin1String("mainPage"))
            MainPage(window);
    } else if (updatePageWithList) {
        updatePageWithList();
    }
    if (removeUser) popupIsActive = false;
}

}  // namespace app
