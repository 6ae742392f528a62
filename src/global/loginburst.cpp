#include "global/loginburst.h"

#include <algorithm>

namespace global {

LoginBurst::Seen LoginBurst::Arrived(const std::string& account, const std::string& session, Clock::time_point at) {
    std::lock_guard guard(m_mutex);
    auto& requests = m_accounts[account];
    // Only the window is kept: a long run does not gather every request it ever saw. A clock
    // moved back leaves requests "from the future", which are kept as within the window.
    std::erase_if(requests, [&](const Request& r) { return r.arrived + m_window < at && r.session != session; });
    Seen seen;
    Clock::time_point first = at;
    for (const Request& r : requests) {
        if (r.session == session || !r.ended) continue;
        ++seen.before;
        first = std::min(first, r.arrived);
    }
    seen.span = std::chrono::duration_cast<std::chrono::milliseconds>(at - first);
    const auto known =
        std::find_if(requests.begin(), requests.end(), [&](const Request& r) { return r.session == session; });
    if (known == requests.end()) requests.push_back({session, at, false});
    return seen;
}

void LoginBurst::Ended(const std::string& account, const std::string& session) {
    std::lock_guard guard(m_mutex);
    const auto it = m_accounts.find(account);
    if (it == m_accounts.end()) return;
    for (Request& r : it->second)
        if (r.session == session) r.ended = true;
}

}  // namespace global
