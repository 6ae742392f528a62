#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>

#include "global/error.h"
#include "parseurl/otpurl.h"
#include "store/userdata.h"

namespace app {

class Service;
class Window;

// Removal of one account: asked for by the user (the delete question) or by its server.
class RemovalFlow {
public:
    // Chooses the position to remove, under the same hold of the store's exclusive lock as the removal.
    using Pick = std::function<std::optional<size_t>(const store::TicketList&)>;

    explicit RemovalFlow(Service& service) : m_service(service) {}

    // The confirmation for the card's delete button; Yes removes `account` if it is still stored.
    void deleteQuestion(const std::shared_ptr<parseurl::OtpURL>& account, Window* window);
    // Removes `account` (by the user when `removeUser`, else because its server withdrew it); nothing
    // when it is gone already.
    void removeToken(const std::shared_ptr<parseurl::OtpURL>& account, bool removeUser, Window* window);
    // Removes the account `pick` chooses; false when it chose none, or when the accounts are
    // locked away (then `whileLocked`, when given, is set and nothing is kept for later: the
    // caller asks again after the unlock). Callable from any thread; the page is updated on the
    // GUI thread once the store's lock is released.
    bool removeTokenWhere(const Pick& pick, bool removeUser, Window* window, bool* whileLocked = nullptr);

private:
    // The page part of a removal, on the GUI thread.
    void afterRemoval(const global::MaybeError& saved, bool removeUser, bool empty, const QPointer<Window>& window);

    Service& m_service;
};

}  // namespace app
