// The start-up check for tokens that their servers have withdrawn.
#include <utility>

#include <QPointer>

#include "app/kit/clocknotes.h"
#include "app/kit/tasks.h"
#include "app/kit/window.h"
#include "app/push/push.h"
#include "store/store.h"
#include "global/log.h"

namespace app {

void PushFlow::removeTokenSurvey(Window* window) {
    // Every token held for a server, push or not: the server may withdraw any of them.
    const store::TokenMap servers = m_store.MapTokenUIDsAccount();
    for (const auto& [address, tokens] : servers) removeAccount(address, tokens, window);
}

void PushFlow::removeAccount(const std::string& address, std::vector<std::string> tokens, Window* window) {
    client::removedtokens::RemovedTokens exchange = RT;
    m_clockNotes.stamp(exchange);
    QPointer<Window> win(window);
    using Withdrawn = std::vector<client::removedtokens::RemovedToken>;
    m_tasks.run<Withdrawn>(
        this,
        [exchange = std::move(exchange), address, tokens = std::move(tokens)](const std::stop_token&) {
            return exchange.RemoveTokensRequest(address, tokens);
        },
        [this, address, win](global::Result<std::vector<client::removedtokens::RemovedToken>> withdrawn) {
            if (!withdrawn) {
                global::Log("the withdrawn tokens of " + address +
                            " could not be read: " + withdrawn.error().message());
            } else {
                for (const auto& token : *withdrawn) {
                    bool whileLocked = false;
                    // Found and removed under one hold of the store's lock, so that another removal in
                    // between cannot make a position name another account; only this server's own.
                    // Without a main page (the check can end before it is built) the removal is only
                    // saved.
                    m_removals.removeWhere(
                        [tokenUID = token.TokenUID,
                         address](const store::TicketList& tickets) -> std::optional<size_t> {
                            for (size_t i = 0; i < tickets.size(); ++i)
                                if (tickets[i] && holdsToken(*tickets[i], address, tokenUID)) return i;
                            return std::nullopt;
                        },
                        false, win.data(), &whileLocked);
                    if (whileLocked) {
                        // Held nowhere: a quit before the unlock would lose it. The server is asked
                        // again once the PIN has opened the accounts.
                        global::Log("the withdrawn tokens of " + address +
                                    " came while the accounts were locked: the server is asked again after the unlock");
                        m_askAgain.insert(address);
                        break;
                    }
                }
            }
            emit removalChecked(QString::fromStdString(address));
        });
}

void PushFlow::askAgainAfterUnlock(Window* window) {
    if (m_askAgain.empty()) return;
    const std::set<std::string> addresses = std::exchange(m_askAgain, {});
    const store::TokenMap servers = m_store.MapTokenUIDsAccount();
    for (const auto& address : addresses)
        if (auto held = servers.find(address); held != servers.end()) removeAccount(address, held->second, window);
}

}  // namespace app
