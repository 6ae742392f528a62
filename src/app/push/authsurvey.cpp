// Polling the push servers: one chain of cycles per server address while the main page is shown.
#include <algorithm>
#include <mutex>

#include <QTimer>

#include "app/popup.h"
#include "app/push/notice.h"
#include "app/push/push.h"
#include "app/push/tasks.h"
#include "app/service.h"
#include "app/theme.h"
#include "app/window.h"

namespace app::push {

using parseurl::AuthStateRequestEnded;
using parseurl::AuthStateRequestOpen;

// One server's chain. Its line to the server lives as long as the chain, so that a kept-alive
// connection carries every cycle; only one cycle of a chain runs at a time.
struct Push::Chain {
    std::shared_ptr<client::updatetokens::UpdateTokenClient> line;
};

Push::Push(Service& service)
    : m_service(service), m_relay(std::make_shared<Relay>(this)), m_notice(std::make_unique<Notice>(this)) {}

Push::~Push() {
    // Late answers of workers still in flight are dropped from here on.
    m_relay->close();
}

// ---- the store, read and changed only through these ----

Found Push::walk(const std::function<bool(const parseurl::OtpURL&)>& match) const {
    auto locker = m_service.RLocker();
    std::lock_guard guard(locker);
    const auto& tickets = m_service.Data.Tickets;
    for (size_t i = 0; i < tickets.size(); ++i)
        if (tickets[i] && match(*tickets[i])) return Found{true, static_cast<int64_t>(i), tickets[i]};
    return {};
}

bool Push::stored(const store::OtpPtr& who) const {
    if (!who) return false;
    auto locker = m_service.RLocker();
    std::lock_guard guard(locker);
    const auto& items = m_service.Data.Tickets.items();
    return std::find(items.begin(), items.end(), who) != items.end();
}

bool Push::changeAccount(const store::OtpPtr& who, const std::function<void(parseurl::OtpURL&)>& change, bool save) {
    if (!who) return false;
    m_service.Lock();
    const auto& items = m_service.Data.Tickets.items();
    if (std::find(items.begin(), items.end(), who) == items.end()) {
        m_service.Unlock();
        return false;
    }
    change(*who);
    // A failed save leaves the change in memory; the next save writes it.
    if (save) (void)m_service.SaveTickets();
    m_service.Unlock();
    return true;
}

// ---- queries ----

Found Push::checktokenState(parseurl::StateAuthToken state) const {
    return walk([state](const parseurl::OtpURL& u) { return parseurl::IsPushAccount(u) && u.PAT.State == state; });
}

bool Push::checkAddress(const Found& found, const std::string& address) const {
    if (!found.ok || !found.account) return false;
    auto locker = m_service.RLocker();
    std::lock_guard guard(locker);
    return parseurl::IsPushAccount(*found.account) && found.account->AT.Address == address;
}

Found Push::checkPushtokenUID(const std::string& tokenUID) const {
    return walk([&](const parseurl::OtpURL& u) { return parseurl::IsPushAccount(u) && u.AT.TokenUID == tokenUID; });
}

std::vector<std::string> Push::runningChains() const {
    std::vector<std::string> out;
    for (const auto& [address, chain] : m_chains) out.push_back(address);
    return out;
}

// ---- chains ----

void Push::authSurvey(Window* window) {
    const store::TokenMap servers = m_service.MapMobileAuthAccount();
    for (const auto& [address, tokens] : servers) {
        {
            std::lock_guard guard(m_service.workClientMutex);
            m_service.workClientMap[address] = true;
        }
        authSurverRequest(address, tokens, window);
    }
}

void Push::authSurverRequest(const std::string& address, std::vector<std::string> tokens, Window* window) {
    // A chain that is running (even in its pause) goes on with the flag set again.
    if (m_chains.count(address) != 0) return;
    auto chain = std::make_unique<Chain>();
    chain->line = std::make_shared<client::updatetokens::UpdateTokenClient>();
    chain->line->Client = http;
    m_chains.emplace(address, std::move(chain));
    startCycle(address, std::move(tokens), window);
}

bool Push::keepPolling(const std::string& address) {
    std::lock_guard guard(m_service.workClientMutex);
    const auto it = m_service.workClientMap.find(address);
    return it != m_service.workClientMap.end() && it->second;
}

void Push::startCycle(const std::string& address, std::vector<std::string> tokens, Window* window) {
    const auto it = m_chains.find(address);
    if (it == m_chains.end()) return;
    auto line = it->second->line;
    QPointer<Window> win(window);
    runInBackground(
        m_relay, [line, address, tokens = std::move(tokens)] { return line->UpdateTokensRequest(address, tokens); },
        [this, address, win](client::updatetokens::UpdateTokensResult result) {
            onCycle(address, std::move(result), win);
        });
}

void Push::setServerState(const std::string& address, const global::MaybeError& error) {
    std::lock_guard guard(m_service.SMMutex);
    m_service.SM[address] = error ? StateColor{red, error} : StateColor{blue, std::nullopt};
}

void Push::onCycle(const std::string& address, client::updatetokens::UpdateTokensResult result,
                   QPointer<Window> window) {
    const auto& list = result.Requests;
    const auto& error = result.Err;
    dropOrphanDialog(address);
    const Found open = checktokenState(AuthStateRequestOpen);
    const bool ours = checkAddress(open, address);

    if (!open.ok) {
        if (list) {
            setServerState(address, std::nullopt);
            if (!list->empty() && !m_service.popupIsActive && keepPolling(address) && window)
                openPushPopUp(*list, address, window);
        } else if (error) {
            setServerState(address, error);
        }
    } else if (!ours) {
        // Another server's dialog is open: this server's requests wait until it is gone.
        if (error) setServerState(address, error);
    } else if (list && !list->empty()) {
        if (checkAvailabilityPushToken(*list, address) && keepPolling(address) && window)
            openPushPopUp(*list, address, window);
    } else {
        // The request is gone, or the poll failed, while its dialog is open.
        const bool closed = closeDialog(address);
        if (!m_service.errorWindowIsOpen) {
            changeAccount(
                open.account, [](parseurl::OtpURL& u) { u.PAT.State = AuthStateRequestEnded; }, true);
            // Only a dialog this closed lets the lock count again: the checking or result
            // pop-up of an answer, or another pop-up, keeps holding it.
            if (closed) m_service.popupIsActive = false;
        }
        if (error) setServerState(address, error);
    }
    emit cycleDone(QString::fromStdString(address));

    if (!list && !error) return endChain(address);
    const store::TokenMap servers = m_service.MapMobileAuthAccount();
    const auto next = servers.find(address);
    if (next == servers.end()) return endChain(address);
    std::vector<std::string> tokens = next->second;
    QTimer::singleShot(pollPause, this, [this, address, tokens = std::move(tokens), window]() mutable {
        if (!keepPolling(address)) return endChain(address);
        startCycle(address, std::move(tokens), window);
    });
}

void Push::endChain(const std::string& address) {
    m_chains.erase(address);
    emit chainEnded(QString::fromStdString(address));
}

bool Push::closeDialog(const std::string& address) {
    QPointer<ModalPopup> popup;
    {
        std::lock_guard guard(modelsMapMutex);
        const auto it = modelsMap.find(address);
        if (it == modelsMap.end()) return false;
        popup = it->second;
        modelsMap.erase(it);
        dialogAccounts.erase(address);
    }
    if (popup) popup->hidePopup();
    return true;
}

bool Push::checkAvailabilityPushToken(const std::vector<Request>& list, const std::string& address) {
    if (list.empty()) return false;
    if (checkPushtokenUID(list.front().TokenUID).ok) return false;
    const Found open = checktokenState(AuthStateRequestOpen);
    changeAccount(
        open.account, [](parseurl::OtpURL& u) { u.PAT.State = AuthStateRequestEnded; }, true);
    if (closeDialog(address)) m_service.popupIsActive = false;
    return true;
}

void Push::openPushPopUp(const std::vector<Request>& list, const std::string& address, Window* window) {
    for (const Request& request : list) {
        const bool anyOpen = checktokenState(AuthStateRequestOpen).ok;
        const Found holder = checkPushtokenUID(request.TokenUID);
        if (anyOpen || !holder.ok) continue;
        m_service.popupIsActive = true;
        ModalPopup* popup = zivaDezaPopUp(holder, address, request, window);
        if (popup == nullptr) {
            m_service.popupIsActive = false;
            continue;
        }
        {
            std::lock_guard guard(modelsMapMutex);
            modelsMap[address] = popup;
            dialogAccounts[address] = holder.account;
        }
        popup->showPopup();
        QString issuer;
        {
            auto locker = m_service.RLocker();
            std::lock_guard guard(locker);
            issuer = QString::fromStdString(holder.account->Issuer);
        }
        m_notice->loginRequest(window, issuer);
    }
}

void Push::dropOrphanDialog(const std::string& address) {
    store::OtpPtr account;
    {
        std::lock_guard guard(modelsMapMutex);
        const auto it = modelsMap.find(address);
        if (it == modelsMap.end()) return;
        account = dialogAccounts[address];
    }
    if (stored(account)) return;
    // The account was withdrawn while its dialog was open: nothing is left to answer for.
    if (closeDialog(address)) m_service.popupIsActive = false;
}

}  // namespace app::push
