#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "global/error.h"
#include "global/secret.h"

// RFC 4226 (HOTP) and RFC 6238 (TOTP) codes from primitive inputs.
namespace global {

enum class Hash { SHA1, SHA256, SHA512 };

// The hash inside HMAC for a stored algorithm name, ignoring case. Every name other than
// SHA1, SHA256 and SHA512 (also "", "SHA-256", "MD5") gives SHA-1.
[[nodiscard]] Hash Hasher(std::string_view name);
[[nodiscard]] std::string_view HashName(Hash hash);

// More digits than any card can show; such accounts get no code rather than a huge string.
inline constexpr int64_t kMaxDigits = 64;

// The secret completed with "=" to a multiple of 8 characters.
[[nodiscard]] SecretString PadSecret(std::string_view rawSecret);
// HMAC key from the stored base32 secret (completed with "=" first); an empty secret is an empty key.
// Both are secret storage, cleared when the code has been computed.
[[nodiscard]] Result<SecretString> SecretKey(std::string_view rawSecret);

// The HOTP value for `counter`, `digits` characters with leading zeros. Fails for negative
// or too many digits and for counters of 2^63 and above.
[[nodiscard]] Result<std::string> HOTP(std::string_view key, Hash hash, uint64_t counter, int64_t digits);

// The TOTP moving factor: whole seconds since the epoch divided by the period.
[[nodiscard]] Result<uint64_t> TotpCounter(int64_t unixTime, int64_t period);

// What an HOTP card shows before its first code: "_ " once per digit.
[[nodiscard]] Result<std::string> HotpPlaceholder(int64_t digits);

}  // namespace global
