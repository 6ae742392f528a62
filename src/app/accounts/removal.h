#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>

#include "app/views.h"
#include "global/error.h"
#include "parseurl/otpurl.h"
#include "store/userdata.h"

namespace store {
class Service;
}

namespace app {

class Navigator;
class Tasks;
class Window;

// Removal of one account: asked for by the user (the delete question) or by its server.
class RemovalFlow : public Removals {
public:
    RemovalFlow(store::Service& store, Tasks& tasks, Navigator& pages, ModalGuard& modals, const QObject* gui)
        : m_store(store), m_tasks(tasks), m_pages(pages), m_modals(modals), m_gui(gui) {}

    // The confirmation for the card's delete button; Yes removes `account` if it is still stored.
    void deleteQuestion(const std::shared_ptr<parseurl::OtpURL>& account, Window* window);
    // Removes `account` (by the user when `removeUser`, else because its server withdrew it); nothing
    // when it is gone already.
    void removeToken(const std::shared_ptr<parseurl::OtpURL>& account, bool removeUser, Window* window);
    // Removes the account `pick` chooses; false when it chose none, or when the accounts are
    // locked away (then `whileLocked`, when given, is set and nothing is kept for later: the
    // caller asks again after the unlock). Callable from any thread; the page is updated on the
    // GUI thread once the store's lock is released.
    bool removeWhere(const Pick& pick, bool removeUser, Window* window, bool* whileLocked = nullptr) override;

private:
    // The page part of a removal, on the GUI thread.
    void afterRemoval(const global::MaybeError& saved, bool removeUser, bool empty, const QPointer<Window>& window);

    store::Service& m_store;
    Tasks& m_tasks;
    Navigator& m_pages;
    ModalGuard& m_modals;
    const QObject* m_gui;
    // The open delete question's hold on the screen, until its removal has ended.
    ModalGuard::Hold m_question;
};

}  // namespace app
