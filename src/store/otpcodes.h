#pragma once

#include <cstdint>
#include <string>

#include "global/error.h"
#include "parseurl/otpurl.h"

// Codes of stored accounts: pure functions of the account and an explicit unix time.
namespace store {

// The current TOTP code of the account.
[[nodiscard]] global::Result<std::string> TotpCode(const parseurl::OtpURL& url, int64_t unixTime);
// The HOTP code for the account's stored counter.
[[nodiscard]] global::Result<std::string> HotpCode(const parseurl::OtpURL& url);

// The card text of the account: the TOTP code, the HOTP code (once `hotpShown`) or its placeholder;
// empty for another type or an account whose code cannot be computed.
[[nodiscard]] std::string updateOtpCode(const parseurl::OtpURL& url, bool hotpShown, int64_t unixTime);
// TOTP code of the account; empty when it cannot be computed.
[[nodiscard]] std::string updateTotpCode(const parseurl::OtpURL& url, int64_t unixTime);
// HOTP code for the stored counter once asked for, else the placeholder; empty as above.
[[nodiscard]] std::string updateHotpCode(const parseurl::OtpURL& url, bool hotpShown);

// Adds one to the account's counter (it wraps like any unsigned counter). Called inside a change of the store.
void incrementCounter(parseurl::OtpURL& url);

}  // namespace store
