/*
 * Turns a stored account into its card text: TOTP derives a counter from the unix time and period,
 * HOTP uses the stored counter, and both feed the decoded secret to the shared HOTP routine.
 * TotpCode and HotpCode return errors; the update* wrappers turn any error into an empty string.
 */
#include "store/otpcodes.h"

#include "global/otp.h"

namespace store {
namespace {

// Any error collapses to an empty string, so a card shows nothing rather than failing.
std::string orEmpty(global::Result<std::string> code) { return code ? std::move(code).value() : std::string(); }

}  // namespace

global::Result<std::string> TotpCode(const parseurl::OtpURL& url, int64_t unixTime) {
    auto counter = global::TotpCounter(unixTime, url.Totp.Period);
    if (!counter) return counter.error();
    auto key = global::SecretKey(url.RawSecret.view());
    if (!key) return key.error();
    return global::HOTP(key->view(), global::Hasher(url.Algorithm), *counter, url.Digits);
}

global::Result<std::string> HotpCode(const parseurl::OtpURL& url) {
    auto key = global::SecretKey(url.RawSecret.view());
    if (!key) return key.error();
    return global::HOTP(key->view(), global::Hasher(url.Algorithm), url.Hotp.Counter, url.Digits);
}

std::string updateTotpCode(const parseurl::OtpURL& url, int64_t unixTime) { return orEmpty(TotpCode(url, unixTime)); }

std::string updateHotpCode(const parseurl::OtpURL& url, bool hotpShown) {
    // Until shown, only a placeholder sized by the digit count is produced, so the secret is not
    // decoded and the counter is not read.
    return orEmpty(hotpShown ? HotpCode(url) : global::HotpPlaceholder(url.Digits));
}

std::string updateOtpCode(const parseurl::OtpURL& url, bool hotpShown, int64_t unixTime) {
    // The type is compared exactly, so any other string, including a different case, gives empty
    // text.
    if (url.Type == "totp") return updateTotpCode(url, unixTime);
    if (url.Type == "hotp") return updateHotpCode(url, hotpShown);
    return {};
}

void incrementCounter(parseurl::OtpURL& url) { ++url.Hotp.Counter; }

}  // namespace store
