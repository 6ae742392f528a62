// Removal of one account, asked for by the user or by the account's server.
#include "app/accounts/removal.h"

#include <QThread>

#include "app/kit/confirm.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/kit/tasks.h"
#include "app/views.h"
#include "global/log.h"
#include "store/store.h"

namespace app {

void RemovalFlow::deleteQuestion(const std::shared_ptr<parseurl::OtpURL>& account, Window* window) {
    m_question = m_modals.hold();
    auto* text = wrapLabel(catalog("listotp.request_it_department"), Qt::AlignHCenter, false, nullptr);
    text->setObjectName(QStringLiteral("confirmText"));
    // The question holds the account by identity, weakly: a removal by its server meanwhile leaves
    // Yes with nothing to remove.
    std::weak_ptr<parseurl::OtpURL> held(account);
    showConfirmDialog(
        catalog("listotp.delete_token"), catalog("listotp.yes"), catalog("listotp.no"), text,
        [this, held, window](bool yes) {
            auto target = held.lock();
            if (yes && target)
                removeToken(target, true, window);
            else
                m_question.release();
        },
        window);
}

void RemovalFlow::removeToken(const std::shared_ptr<parseurl::OtpURL>& account, bool removeUser, Window* window) {
    removeWhere(
        [account](const store::TicketList& tickets) -> std::optional<size_t> {
            for (size_t i = 0; i < tickets.size(); ++i)
                if (tickets[i] == account) return i;
            return std::nullopt;
        },
        removeUser, window);
}

bool RemovalFlow::removeWhere(const Pick& pick, bool removeUser, Window* window, bool* whileLocked) {
    auto empty = std::make_shared<bool>(false);
    // A withdrawal that its server answers while the accounts are locked away is not held in
    // memory, where a quit before the unlock would lose it: its server is asked again after the
    // unlock. The user's own removal cannot come then (the lock waits for the question).
    const store::Change change = m_store.mutate([pick, empty](store::UserData& d) {
        const std::optional<size_t> position = pick(d.Tickets);
        if (!position || *position >= d.Tickets.size()) return false;
        d.Tickets.erase(*position);
        *empty = d.Tickets.empty();
        return true;
    });
    if (whileLocked != nullptr) *whileLocked = change.locked;
    if (change.locked) {
        if (removeUser) m_question.release();
        return false;
    }
    if (!change.changed) {
        // Nothing to remove; the user's confirmation has closed all the same.
        if (removeUser) m_question.release();
        return false;
    }
    // The page callbacks read the store themselves: they run only after the lock is released,
    // and always on the GUI thread, which owns them and the widgets.
    QPointer<Window> win(window);
    if (QThread::currentThread() == m_gui->thread())
        afterRemoval(change.error, removeUser, *empty, win);
    else
        m_tasks.post([this, saved = change.error, removeUser, empty = *empty, win] {
            afterRemoval(saved, removeUser, empty, win);
        });
    return true;
}

void RemovalFlow::afterRemoval(const global::MaybeError& saved, bool removeUser, bool empty,
                               const QPointer<Window>& window) {
    if (saved) {
        if (removeUser && m_pages.mainPageShown(window)) {
            m_pages.errorPage(
                true, catalog("remove.fail"), saved,
                [hold = std::exchange(m_question, {})]() mutable { hold.release(); }, window);
            return;
        }
        global::Log("the data file was not saved after a removal: " + saved->message());
        if (removeUser) m_question.release();
        return;
    }
    if (empty) {
        // Only the main page turns into the no-accounts page; a locked program stays on its PIN page.
        if (m_pages.mainPageShown(window)) m_pages.freshMainPage(window);
    } else {
        m_pages.updateMainPage();
    }
    if (removeUser) m_question.release();
}

}  // namespace app
