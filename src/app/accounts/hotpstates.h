#pragma once

#include <map>
#include <memory>
#include <optional>

#include "parseurl/otpurl.h"

namespace app {

// HOTP state per account (activeHotpMap), held by identity. Absent: no code asked for since
// start, the card shows the placeholder. Present: the code is shown; true while the cool-down of
// the next-code button runs. A removed account's entry finds nothing. GUI thread only.
class HotpStates {
public:
    [[nodiscard]] std::optional<bool> get(const std::shared_ptr<parseurl::OtpURL>& account) const {
        const auto it = m_states.find(account);
        if (it == m_states.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::shared_ptr<parseurl::OtpURL>& account, bool coolingDown) { m_states[account] = coolingDown; }
    void clear() { m_states.clear(); }

private:
    std::map<std::weak_ptr<parseurl::OtpURL>, bool, std::owner_less<>> m_states;
};

}  // namespace app
