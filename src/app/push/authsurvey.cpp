// Polling the push servers: one chain of cycles per server address while the main page is shown.
#include <algorithm>
#include <mutex>

#include <QApplication>
#include <QTimer>

#include "app/kit/clocknotes.h"
#include "app/kit/popup.h"
#include "app/kit/tasks.h"
#include "app/kit/theme.h"
#include "app/kit/window.h"
#include "app/push/notice.h"
#include "app/push/push.h"
#include "app/push/servers.h"
#include "store/store.h"

namespace app {

using parseurl::AuthStateRequestEnded;
using parseurl::AuthStateRequestOpen;

// One server's chain. Its line to the server lives as long as the chain, so that a kept-alive
// connection carries every cycle; only one cycle of a chain runs at a time.
struct PushFlow::Chain {
    std::shared_ptr<client::updatetokens::UpdateTokenClient> line;
    // Kept between cycles so a server that allows it is not asked for a new TLS handshake
    // every three seconds; a chain's cycles run one after another, so one thread uses it at a time.
    std::shared_ptr<client::updatetokens::PollConnection> connection =
        std::make_shared<client::updatetokens::PollConnection>();
};

PushFlow::PushFlow(store::Service& store, Tasks& tasks, Navigator& pages, ModalGuard& modals, const Clock& clock,
                   ClockNotes& clockNotes, Removals& removals)
    : m_store(store),
      m_tasks(tasks),
      m_pages(pages),
      m_modals(modals),
      m_clock(clock),
      m_clockNotes(clockNotes),
      m_removals(removals),
      m_servers(std::make_unique<push::Servers>()),
      m_notice(std::make_unique<push::Notice>(this)) {
    startServerChain = [this](const std::string& address, std::vector<std::string> tokens, Window* window) {
        startChain(address, std::move(tokens), window);
    };
}

// Answers of workers still in flight find this object gone and are dropped.
PushFlow::~PushFlow() = default;

void PushFlow::stopPolling() { m_servers->stopPolling(); }

void PushFlow::stopPolling(const std::string& address) { m_servers->stopPolling(address); }

void PushFlow::keepPolling(const std::string& address) { m_servers->keepPolling(address); }

bool PushFlow::polled(const std::string& address) const { return m_servers->polled(address); }

StateColor PushFlow::state(const std::string& address) const { return m_servers->state(address); }

void PushFlow::setServerState(const std::string& address, const global::MaybeError& error) {
    m_servers->setState(address, error ? StateColor{red, error} : StateColor{blue, std::nullopt});
}

void PushFlow::watch(const std::string& address, const std::string& tokenUID, Window* window) {
    keepPolling(address);
    if (startServerChain) startServerChain(address, {tokenUID}, window);
}

// ---- the store, read and changed only through these ----

PushFlow::Found PushFlow::walk(const std::function<bool(const parseurl::OtpURL&)>& match) const {
    return m_store.read([&](const store::UserData& data) -> Found {
        const auto& tickets = data.Tickets;
        for (size_t i = 0; i < tickets.size(); ++i)
            if (tickets[i] && match(*tickets[i])) return Found{true, static_cast<int64_t>(i), tickets[i]};
        return {};
    });
}

bool PushFlow::stored(const store::OtpPtr& who) const {
    if (!who) return false;
    return m_store.read([&](const store::UserData& data) { return store::Service::indexOf(data, who).has_value(); });
}

bool PushFlow::changeAccount(const store::OtpPtr& who, const std::function<void(parseurl::OtpURL&)>& change,
                             bool save) {
    if (!who) return false;
    bool found = false;
    // A failed save leaves the change in memory; the next save writes it. Without `save` the
    // change stays in memory only (the mutation reports "nothing to save").
    (void)m_store.mutate([&](store::UserData& data) {
        if (!store::Service::indexOf(data, who)) return false;
        found = true;
        change(*who);
        return save;
    });
    return found;
}

// ---- queries ----

PushFlow::Found PushFlow::checktokenState(parseurl::StateAuthToken state) const {
    return walk([state](const parseurl::OtpURL& u) { return parseurl::IsPushAccount(u) && u.PAT.State == state; });
}

PushFlow::Found PushFlow::checkPushtokenUID(const std::string& tokenUID, const std::string& address) const {
    return walk(
        [&](const parseurl::OtpURL& u) { return parseurl::IsPushAccount(u) && holdsToken(u, address, tokenUID); });
}

std::vector<std::string> PushFlow::runningChains() const {
    std::vector<std::string> out;
    for (const auto& [address, chain] : m_chains) out.push_back(address);
    return out;
}

// ---- chains ----

void PushFlow::authSurvey(Window* window) {
    const store::TokenMap servers = m_store.MapMobileAuthAccount();
    for (const auto& [address, tokens] : servers) {
        keepPolling(address);
        startChain(address, tokens, window);
    }
}

void PushFlow::startChain(const std::string& address, std::vector<std::string> tokens, Window* window) {
    // A chain that is running (even in its pause) goes on with the flag set again.
    if (m_chains.count(address) != 0) return;
    auto chain = std::make_unique<Chain>();
    chain->line = std::make_shared<client::updatetokens::UpdateTokenClient>();
    *chain->line = UTC;
    m_chains.emplace(address, std::move(chain));
    startCycle(address, std::move(tokens), window);
}

void PushFlow::startCycle(const std::string& address, std::vector<std::string> tokens, Window* window) {
    const auto it = m_chains.find(address);
    if (it == m_chains.end()) return;
    auto line = it->second->line;
    auto connection = it->second->connection;
    // The chain's previous cycle has ended: its worker no longer reads the line.
    m_clockNotes.stamp(*line);
    QPointer<Window> win(window);
    using Result = client::updatetokens::UpdateTokensResult;
    m_tasks.run<Result>(
        this,
        [line, connection, address, tokens = std::move(tokens)](const std::stop_token& stop) -> global::Result<Result> {
            return line->UpdateTokensRequest(address, tokens, *connection, stop);
        },
        [this, address, win](global::Result<Result> result) {
            if (result) onCycle(address, *result, win);
        });
}

void PushFlow::onCycle(const std::string& address, const client::updatetokens::UpdateTokensResult& result,
                       const QPointer<Window>& window) {
    const auto& list = result.Requests;
    const auto& error = result.Err;
    dropOrphanDialog(address);
    // The open request and whether it is this server's, read in one walk.
    bool ours = false;
    const Found open = walk([&](const parseurl::OtpURL& u) {
        if (!parseurl::IsPushAccount(u) || u.PAT.State != AuthStateRequestOpen) return false;
        ours = u.AT.Address == address;
        return true;
    });

    if (!open.ok) {
        if (list) {
            setServerState(address, std::nullopt);
            if (!list->empty() && mayOpenDialog(address, window)) openPushPopUp(*list, address, window);
        } else if (error) {
            setServerState(address, error);
        }
    } else if (!ours) {
        // Another server's dialog is open: this server's requests wait until it is gone.
        if (error) setServerState(address, error);
    } else if (list && !list->empty()) {
        // The request that ended may be the one being answered, its checking or result pop-up
        // still shown: the next dialog waits for it as for any pop-up.
        if (checkAvailabilityPushToken(*list, address) && mayOpenDialog(address, window))
            openPushPopUp(*list, address, window);
    } else {
        // The request is gone, or the poll failed, while its dialog is open.
        // Only a dialog this closed lets the lock count again: the checking or result pop-up of
        // an answer, or another pop-up, keeps its own hold.
        closeDialog(address);
        if (!m_answerErrorShown)
            changeAccount(
                open.account, [](parseurl::OtpURL& u) { u.PAT.State = AuthStateRequestEnded; }, true);
        if (error) setServerState(address, error);
    }
    emit cycleDone(QString::fromStdString(address));

    if (!list && !error) return endChain(address);
    const store::TokenMap servers = m_store.MapMobileAuthAccount();
    const auto next = servers.find(address);
    if (next == servers.end()) return endChain(address);
    std::vector<std::string> tokens = next->second;
    QTimer::singleShot(pollPause, this, [this, address, tokens = std::move(tokens), window]() mutable {
        if (!polled(address)) return endChain(address);
        startCycle(address, std::move(tokens), window);
    });
}

bool PushFlow::mayOpenDialog(const std::string& address, const QPointer<Window>& window) {
    // An open menu (the settings menu) defers the dialog to a later cycle too: an entry chosen
    // from it replaces the main page, and would leave the dialog over a settings or PIN page.
    // A dialog opens only over the accounts: never over the PIN page, whatever kept the flag set.
    return !m_modals.active() && QApplication::activePopupWidget() == nullptr && polled(address) && window &&
           m_pages.mainPageShown(window);
}

void PushFlow::endChain(const std::string& address) {
    m_chains.erase(address);
    emit chainEnded(QString::fromStdString(address));
}

ModalGuard::Hold PushFlow::closeDialog(const std::string& address) {
    push::Servers::Closed closed = m_servers->take(address);
    if (closed.dialog) closed.dialog->hidePopup();
    return std::move(closed.hold);
}

bool PushFlow::checkAvailabilityPushToken(const std::vector<Request>& list, const std::string& address) {
    if (list.empty()) return false;
    if (checkPushtokenUID(list.front().TokenUID, address).ok) return false;
    const Found open = checktokenState(AuthStateRequestOpen);
    changeAccount(
        open.account, [](parseurl::OtpURL& u) { u.PAT.State = AuthStateRequestEnded; }, true);
    closeDialog(address);
    return true;
}

void PushFlow::openPushPopUp(const std::vector<Request>& list, const std::string& address, Window* window) {
    // One dialog at a time, whichever server it is for.
    if (checktokenState(AuthStateRequestOpen).ok) return;
    for (const Request& request : list) {
        const Found holder = checkPushtokenUID(request.TokenUID, address);
        if (!holder.ok) continue;
        ModalGuard::Hold hold = m_modals.hold();
        ModalPopup* popup = zivaDezaPopUp(holder, address, request, window);
        if (popup == nullptr) continue;
        m_servers->open(address, popup, holder.account, std::move(hold));
        popup->showPopup();
        const QString issuer =
            m_store.read([&](const store::UserData&) { return QString::fromStdString(holder.account->Issuer); });
        // One notification per account: the next request replaces it, and it goes with its dialog
        // however that closes (an answer, the request gone, the account withdrawn, the lock).
        const QString account = QString::number(reinterpret_cast<quintptr>(holder.account.get()));
        m_notice->loginRequest(window, issuer, account);
        QPointer<push::Notice> notice(m_notice.get());
        auto withdraw = [notice, account] {
            if (notice) notice->withdraw(account);
        };
        connect(popup, &ModalPopup::hidden, m_notice.get(), withdraw);
        connect(popup, &QObject::destroyed, m_notice.get(), withdraw);
        return;
    }
}

void PushFlow::dropOrphanDialog(const std::string& address) {
    store::OtpPtr account;
    if (!m_servers->openFor(address, &account) || stored(account)) return;
    // The account was withdrawn while its dialog was open: nothing is left to answer for.
    closeDialog(address);
}

}  // namespace app
