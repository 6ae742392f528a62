#pragma once

#include <cstdint>
#include <string>

#include "global/secret.h"
#include "global/time.h"

namespace parseurl {

// Push state of an account (values 0..7, meanings owned by the push poller).
using StateAuthToken = int64_t;

inline constexpr StateAuthToken AuthStateOrdinary = 1;      // not a push account
inline constexpr StateAuthToken AuthStateConfirmed = 2;     // last request confirmed, server took the answer
inline constexpr StateAuthToken AuthStateDeclined = 3;      // last request declined, server took the answer
inline constexpr StateAuthToken AuthStateAnswerFailed = 4;  // the answer could not be delivered
inline constexpr StateAuthToken AuthStateRequestOpen = 5;   // a login request dialog is open
inline constexpr StateAuthToken AuthStateRequestEnded = 6;  // the request ended without an answer
inline constexpr StateAuthToken AuthStatePushNew = 7;       // push account that has not shown a request yet

struct Totp {
    int64_t Period = 0;  // time step in seconds

    bool operator==(const Totp&) const = default;
};

struct Hotp {
    uint64_t Counter = 0;  // moving factor

    bool operator==(const Hotp&) const = default;
};

struct AccountTicket {
    std::string Address;         // base address of the authentication server
    global::SecretText Authkey;  // key for signing push answers; may be empty
    std::string TypeAccount;     // "mobileotp" or "mobileauth"
    std::string TokenUID;        // server's identifier of the token; may be empty

    bool operator==(const AccountTicket&) const = default;
};

struct ZivaDezaTicket {
    global::Time GenTime;  // earliest moment the next login request may be answered; zero: no wait
    StateAuthToken State = 0;

    bool operator==(const ZivaDezaTicket&) const = default;
};

// One account. Field order is the stored order.
struct OtpURL {
    std::string Type;  // "totp" or "hotp"
    std::string Issuer;
    std::string Account;
    global::SecretText RawSecret;  // base32, upper case
    std::string Algorithm;         // "SHA1", "SHA256" or "SHA512"
    int64_t Digits = 0;
    parseurl::Totp Totp;
    parseurl::Hotp Hotp;
    AccountTicket AT;
    ZivaDezaTicket PAT;

    bool operator==(const OtpURL&) const = default;
};

inline constexpr std::string_view kTypeMobileAuth = "mobileauth";

// Only the exact type "mobileauth" makes a push account.
[[nodiscard]] inline bool IsPushAccount(const OtpURL& url) { return url.AT.TypeAccount == kTypeMobileAuth; }

}  // namespace parseurl
