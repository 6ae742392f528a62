#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"
#include "global/secret.h"

// Text helpers whose behaviour the stored data and the link formats depend on:
// links are read byte for byte in UTF-8, and error texts quote what they reject.
namespace global {

// The text in double quotes; quotes and backslashes are escaped, as are non-printable
// characters (\n, \t, \x1b, \u200b, ...) and bytes that are not UTF-8 (\xff).
[[nodiscard]] std::string Quote(std::string_view s);

// Unicode simple case mapping of every character; bytes that are not UTF-8 become U+FFFD
// unless the text is plain ASCII.
[[nodiscard]] std::string ToUpper(std::string_view s);
// The same for a secret, straight into secret storage.
[[nodiscard]] SecretString ToUpperSecret(std::string_view s);
[[nodiscard]] std::string ToLower(std::string_view s);

// The text without leading and trailing Unicode white space.
[[nodiscard]] std::string_view TrimSpace(std::string_view s);

// Percent-decoding of a link part: "%" plus two hex digits becomes that byte, "+" stays "+".
// A bad escape fails with "invalid URL escape " and the quoted "%" with at most two following bytes.
[[nodiscard]] Result<std::string> PathUnescape(std::string_view s);
// The same for a secret value, decoded straight into secret storage.
[[nodiscard]] Result<SecretString> PathUnescapeSecret(std::string_view s);

// Unsigned decimal number: one or more digits 0-9, nothing else, at most 2^64-1.
[[nodiscard]] std::optional<uint64_t> ParseUint(std::string_view s);

// One character of UTF-8 text starting at s[i]: its code point and length in bytes.
// Invalid or truncated sequences, overlong forms and surrogates give U+FFFD with length 1.
struct DecodedRune {
    char32_t rune;
    size_t width;
};
[[nodiscard]] DecodedRune DecodeRune(std::string_view s, size_t i);
// Appends the UTF-8 form of a code point to any byte container with push_back (a std::string,
// or secret storage that must not hold a converted copy elsewhere).
template <typename Bytes>
void AppendRune(Bytes& out, char32_t r) {
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (r >> 6)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (r >> 12)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (r >> 18)));
        out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
}

[[nodiscard]] bool IsPrint(char32_t r);
[[nodiscard]] bool IsSpace(char32_t r);

inline constexpr char32_t kRuneError = 0xFFFD;

}  // namespace global
