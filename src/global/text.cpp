/*
 * Byte-level helpers for UTF-8 text, all built on DecodeRune. Quote writes text in double quotes
 * with escapes, using IsPrint's sorted ranges to decide what is shown as is. ToUpper and ToLower
 * map through sorted case pairs, with a direct path for pure ASCII. TrimSpace cuts IsSpace runes
 * from both ends, PathUnescape decodes percent escapes, and ParseUint reads a plain decimal. Case
 * mapping and unescaping are templates over the output type, so their Secret variants write
 * straight into a SecretString instead of a std::string.
 */
#include "global/text.h"

#include <algorithm>
#include <span>

#include "global/unicode_tables.h"

namespace global {
namespace {

constexpr std::string_view kLowerHex = "0123456789abcdef";

// Writes `digits` nibbles, the most significant first: (0x7F, 2) gives "7f" and (0xE9, 4) gives
// "00e9".
void appendHex(std::string& out, uint32_t v, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

// `pairs` must be sorted by their first code. A code missing from the table maps to itself.
char32_t mapRune(char32_t r, std::span<const unicode::CodeRange> pairs) {
    const auto it = std::lower_bound(pairs.begin(), pairs.end(), static_cast<uint32_t>(r),
                                     [](const unicode::CodeRange& p, uint32_t v) { return p.first < v; });
    if (it != pairs.end() && it->first == r) return it->second;
    return r;
}

template <typename Bytes, typename AsciiMap>
Bytes mapCase(std::string_view s, std::span<const unicode::CodeRange> pairs, AsciiMap ascii) {
    Bytes out;
    out.reserve(s.size());
    // Pure ASCII skips decoding altogether. In mixed text, ASCII bytes still go through `ascii`,
    // so the tables are only searched for runes at or above 0x80.
    const bool isAscii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (isAscii) {
        for (char c : s) out.push_back(ascii(c));
        return out;
    }
    for (size_t i = 0; i < s.size();) {
        // An invalid byte decodes as kRuneError with width 1 and is written back as that rune
        // through mapRune, so the original byte is not kept.
        const auto [r, w] = DecodeRune(s, i);
        i += w;
        if (r < 0x80) {
            out.push_back(ascii(static_cast<char>(r)));
        } else {
            AppendRune(out, mapRune(r, pairs));
        }
    }
    return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint8_t hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
}

}  // namespace

// `i` must be below s.size(), since the first byte is read unchecked. Every invalid sequence
// reports width 1, so a caller moves on by one byte and picks up at the next one. Trace of C3 A9:
// (0x03 << 6) | 0x29 = 0xE9, width 2.
DecodedRune DecodeRune(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    const size_t left = s.size() - i;
    const uint8_t c0 = b(0);
    if (c0 < 0x80) return {c0, 1};
    const DecodedRune bad{kRuneError, 1};
    const auto cont = [](uint8_t c) { return c >= 0x80 && c <= 0xBF; };
    // Starting at C2 rejects the overlong two-byte forms that C0 and C1 would give.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (left < 2 || !cont(b(1))) return bad;
        return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
    }
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (left < 3) return bad;
        // E0 needs a second byte of at least A0 (no overlong forms); ED allows at most 9F, which
        // keeps out the surrogate range.
        const uint8_t lo = c0 == 0xE0 ? 0xA0 : 0x80;
        const uint8_t hi = c0 == 0xED ? 0x9F : 0xBF;
        if (b(1) < lo || b(1) > hi || !cont(b(2))) return bad;
        return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (left < 4) return bad;
        // F0 needs at least 90 (no overlong forms); F4 allows at most 8F, so nothing above
        // U+10FFFF decodes. Lead bytes F5 and above, and lone continuation bytes, fall through to
        // `bad`.
        const uint8_t lo = c0 == 0xF0 ? 0x90 : 0x80;
        const uint8_t hi = c0 == 0xF4 ? 0x8F : 0xBF;
        if (b(1) < lo || b(1) > hi || !cont(b(2)) || !cont(b(3))) return bad;
        return {
            static_cast<char32_t>(((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
            4};
    }
    return bad;
}

bool IsPrint(char32_t r) {
    const auto ranges = unicode::printableRanges();
    // First range whose end is not below r.
    const auto it = std::lower_bound(ranges.begin(), ranges.end(), static_cast<uint32_t>(r),
                                     [](const unicode::CodeRange& p, uint32_t v) { return p.second < v; });
    return it != ranges.end() && it->first <= r;
}

bool IsSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The fourteen listed cases plus this span of eleven codes are the only runes counted
            // as space.
            return r >= 0x2000 && r <= 0x200A;
    }
}

std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        const auto [r, w] = DecodeRune(s, i);
        // Only width 1 marks an invalid byte; kRuneError with a greater width is that rune, truly
        // present in the text, and is handled like any other.
        if (r == kRuneError && w == 1) {
            out += "\\x";
            // The raw byte is shown, so invalid input can be told apart in a message.
            appendHex(out, static_cast<uint8_t>(s[i]), 2);
            i += w;
            continue;
        }
        i += w;
        if (r == '"' || r == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(r));
            continue;
        }
        if (IsPrint(r)) {
            AppendRune(out, r);
            continue;
        }
        switch (r) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (r < ' ' || r == 0x7F) {
                    out += "\\x";
                    appendHex(out, r, 2);
                } else if (r < 0x10000) {
                    out += "\\u";
                    appendHex(out, r, 4);
                } else {
                    out += "\\U";
                    appendHex(out, r, 8);
                }
        }
    }
    out.push_back('"');
    return out;
}

namespace {
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
}  // namespace

std::string ToUpper(std::string_view s) { return mapCase<std::string>(s, unicode::upperPairs(), upperAscii); }

// The upper-cased copy is built directly in secret storage and never exists as a std::string.
SecretString ToUpperSecret(std::string_view s) { return mapCase<SecretString>(s, unicode::upperPairs(), upperAscii); }

std::string ToLower(std::string_view s) {
    return mapCase<std::string>(s, unicode::lowerPairs(),
                                [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty()) {
        const auto [r, w] = DecodeRune(s, 0);
        if (!IsSpace(r)) break;
        s.remove_prefix(w);
    }
    while (!s.empty()) {
        // The last character: try the longest valid sequence that ends the text.
        size_t w = 0;
        char32_t r = kRuneError;
        // Tries widths 1 to 4 and takes the first one that decodes to exactly that width. Trace of
        // "x" then E3 80 80: lengths 1 and 2 start on a continuation byte and fail, and length 3
        // decodes U+3000, which is a space and is cut.
        for (size_t len = 1; len <= 4 && len <= s.size(); ++len) {
            const auto d = DecodeRune(s, s.size() - len);
            if (d.width == len && !(d.rune == kRuneError && d.width == 1)) {
                w = len;
                r = d.rune;
                break;
            }
        }
        if (w == 0 || !IsSpace(r)) break;
        s.remove_suffix(w);
    }
    return s;
}

namespace {

template <typename Bytes>
Result<Bytes> pathUnescape(std::string_view s) {
    Bytes out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '%') {
            out.push_back(s[i++]);
            continue;
        }
        // Needs two hex digits after "%": "%4" at the end and "%zz" are errors, and the message
        // quotes at most the three bytes found there.
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
            return Error("invalid URL escape " + Quote(s.substr(i, 3)));
        // The decoded byte may be anything, including NUL or bytes that are not valid UTF-8. A "+"
        // is kept as it is.
        out.push_back(static_cast<char>((hexValue(s[i + 1]) << 4) | hexValue(s[i + 2])));
        i += 3;
    }
    return out;
}

}  // namespace

Result<std::string> PathUnescape(std::string_view s) { return pathUnescape<std::string>(s); }

Result<SecretString> PathUnescapeSecret(std::string_view s) { return pathUnescape<SecretString>(s); }

std::optional<uint64_t> ParseUint(std::string_view s) {
    // Only decimal digits are taken: no sign, no blanks, no empty text. Leading zeros are
    // accepted.
    if (s.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<uint64_t>(c - '0');
        // Fails exactly when n*10 + d would exceed UINT64_MAX: "18446744073709551615" is accepted
        // and "18446744073709551616" is not.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace global
