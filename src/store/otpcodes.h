#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"
#include "parseurl/otpurl.h"
#include "store/store.h"

// Codes of stored accounts: pure functions of the account and an explicit unix time,
// and the store operations behind a card's "next HOTP code" button.
namespace store {

// HOTP state per list position (activeHotpMap). Absent: no code asked for since start,
// the card shows the placeholder. Present: the code is shown; true while the cool-down runs.
// Entries are never removed. Safe from any thread.
class HotpStates {
public:
    [[nodiscard]] std::optional<bool> get(int64_t position) const;
    void set(int64_t position, bool coolingDown);

private:
    mutable std::mutex m_mutex;
    std::map<int64_t, bool> m_states;
};

// The current TOTP code of the account.
[[nodiscard]] global::Result<std::string> TotpCode(const parseurl::OtpURL& url, int64_t unixTime);
// The HOTP code for the account's stored counter.
[[nodiscard]] global::Result<std::string> HotpCode(const parseurl::OtpURL& url);

// The card text of the account at `position`: the TOTP code, the HOTP code or its placeholder;
// empty for another type, a missing position or an account whose code cannot be computed.
[[nodiscard]] std::string updateOtpCode(const Service& store, const HotpStates& hotp, int64_t position,
                                        int64_t unixTime);
// TOTP code of the account at `position`; empty when there is none or it cannot be computed.
[[nodiscard]] std::string updateTotpCode(const Service& store, int64_t position, int64_t unixTime);
// HOTP code for the stored counter once asked for, else the placeholder; empty as above.
[[nodiscard]] std::string updateHotpCode(const Service& store, const HotpStates& hotp, int64_t position);
// The TOTP code of the first account (in list order) whose token identifier is `tokenUID`; empty if none.
[[nodiscard]] std::string totpToken(const Service& store, std::string_view tokenUID, int64_t unixTime);

// Adds one to the counter of the account at `position` under the exclusive lock; false if there is none.
bool incrementCounter(Service& store, int64_t position);

// Called with the exclusive lock held, to write the data file (SaveTickets).
using SaveUnderLock = std::function<global::MaybeError(const Service&)>;

// One press of a card's next-code button: the counter advances and is saved under the exclusive
// lock, then the position is marked as showing its code with the cool-down running. When the save
// fails the new counter stays in memory, the position is not marked and the error is returned.
[[nodiscard]] global::MaybeError requestNextHotp(Service& store, HotpStates& hotp, int64_t position,
                                                 const SaveUnderLock& save);

}  // namespace store
