/*
 * Writes a string as a quoted JSON literal, one ASCII byte or UTF-8 sequence at a time, through
 * one template shared by the plain and the secret output overloads. ASCII bytes are escaped where
 * needed. Other bytes are decoded with DecodeRune and then either copied whole, escaped, or
 * replaced.
 */
#include "global/jsonstring.h"

#include <cstdint>

#include "global/secret.h"
#include "global/text.h"

namespace global {
namespace {

constexpr char kHex[] = "0123456789abcdef";

template <typename Bytes>
void appendJSONString(Bytes& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out.append("\\\"");
                    break;
                case '\\':
                    out.append("\\\\");
                    break;
                case '\b':
                    out.append("\\b");
                    break;
                case '\f':
                    out.append("\\f");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                case '<':
                case '>':
                case '&':
                    out.append("\\u00");
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 0xF]);
                    break;
                default:
                    if (b < 0x20) {
                        out.append("\\u00");
                        out.push_back(kHex[b >> 4]);
                        out.push_back(kHex[b & 0xF]);
                    } else {
                        out.push_back(static_cast<char>(b));
                    }
            }
            ++i;
            continue;
        }
        const auto [rune, len] = DecodeRune(s, i);
        if (rune == kRuneError && len == 1) {
            out.append("\xEF\xBF\xBD");  // U+FFFD for each byte that is not UTF-8
            ++i;
            continue;
        }
        const std::string_view seq = s.substr(i, len);
        // U+2028 and U+2029 are valid inside JSON strings but end lines in JavaScript, so they are
        // written as escapes.
        if (seq == "\xE2\x80\xA8") {
            out.append("\\u2028");
        } else if (seq == "\xE2\x80\xA9") {
            out.append("\\u2029");
        } else {
            out.append(seq);
        }
        i += len;
    }
    out.push_back('"');
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) { appendJSONString(out, s); }

void AppendJSONString(SecretString& out, std::string_view s) { appendJSONString(out, s); }

}  // namespace global
