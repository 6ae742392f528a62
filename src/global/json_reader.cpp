/*
 * Reads one JSON text by moving a cursor forward through a borrowed view, with no parsing ahead.
 * peek classifies the next value from its first character. The public read, begin and next calls
 * consume that value, each skipping white space first. The first failure is kept as the error, so
 * peek reports invalid from then on and callers check failed() after a loop ends. skipValue walks
 * a value of any kind recursively through the same calls, bounded by kMaxDepth.
 */
#include "global/json_reader.h"

#include <cstring>
#include <type_traits>

#include "global/text.h"

namespace global::json {
namespace {

constexpr int kMaxDepth = 1000;  // deeper nesting is never a data file

constexpr uint32_t kReplacement = global::kRuneError;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Name of a kind for messages: both literals read as "bool", and end and invalid fall to "value".
const char* KindName(Reader::Kind kind) {
    switch (kind) {
        case Reader::Kind::object:
            return "object";
        case Reader::Kind::array:
            return "array";
        case Reader::Kind::string:
            return "string";
        case Reader::Kind::number:
            return "number";
        case Reader::Kind::literalTrue:
        case Reader::Kind::literalFalse:
            return "bool";
        case Reader::Kind::null:
            return "null";
        default:
            return "value";
    }
}

// Keeps only the first message, so the error points at the first fault and not at what followed
// from it.
void Reader::fail(std::string message) {
    if (m_error.empty()) m_error = std::move(message);
}

void Reader::skipWs() {
    while (m_pos < m_s.size()) {
        const char c = m_s[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++m_pos;
    }
}

bool Reader::expect(char c) {
    skipWs();
    if (m_pos < m_s.size() && m_s[m_pos] == c) {
        ++m_pos;
        return true;
    }
    if (m_pos >= m_s.size()) {
        fail("unexpected end of JSON input");
    } else {
        fail(std::string("invalid character '") + m_s[m_pos] + "' at offset " + std::to_string(m_pos));
    }
    return false;
}

// Looks at one character only, so "tru" still peeks as literalTrue and "-" as number; the read
// that follows validates the rest. After a failure it reports invalid without moving.
Reader::Kind Reader::peek() {
    if (failed()) return Kind::invalid;
    skipWs();
    if (m_pos >= m_s.size()) return Kind::end;
    switch (m_s[m_pos]) {
        case '{':
            return Kind::object;
        case '[':
            return Kind::array;
        case '"':
            return Kind::string;
        case 't':
            return Kind::literalTrue;
        case 'f':
            return Kind::literalFalse;
        case 'n':
            return Kind::null;
        default:
            return (m_s[m_pos] == '-' || isDigit(m_s[m_pos])) ? Kind::number : Kind::invalid;
    }
}

bool Reader::consumeNull() {
    skipWs();
    // substr clips at the end of the text, so a short tail such as "nu" compares unequal instead
    // of reading past it.
    if (m_s.substr(m_pos, 4) == "null") {
        m_pos += 4;
        return true;
    }
    fail("invalid literal at offset " + std::to_string(m_pos));
    return false;
}

// Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9. On a
// bad digit the position has already moved past it.
bool Reader::readHex4(uint32_t& out) {
    if (m_pos + 4 > m_s.size()) {
        fail("unexpected end of JSON input");
        return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = m_s[m_pos++];
        uint32_t v = 0;
        if (isDigit(c)) {
            v = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            fail("invalid character in \\u escape");
            return false;
        }
        out = (out << 4) | v;
    }
    return true;
}

bool Reader::atEnd() {
    skipWs();
    return m_pos >= m_s.size();
}

bool Reader::readString(std::string& out) { return readStringTo(out); }

bool Reader::readString(SecretString& out) { return readStringTo(out); }

// The output is cleared first, so after a failure it may hold the part read before the fault.
template <typename Out>
bool Reader::readStringTo(Out& out) {
    if constexpr (std::is_same_v<Out, SecretString>)
        out.wipe();
    else
        out.clear();
    if (!expect('"')) return false;
    for (;;) {
        // Copy the plain run in one go.
        size_t run = m_pos;
        while (run < m_s.size()) {
            const auto c = static_cast<uint8_t>(m_s[run]);
            // A run stops at the closing quote, a backslash, a control byte or the first byte of a
            // multibyte sequence; each of those is handled below before the next run starts.
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        out.append(m_s.substr(m_pos, run - m_pos));
        m_pos = run;
        if (m_pos >= m_s.size()) {
            fail("unexpected end of JSON input");
            return false;
        }
        const auto c = static_cast<uint8_t>(m_s[m_pos]);
        if (c == '"') {
            ++m_pos;
            return true;
        }
        // Raw bytes below 0x20 are not allowed inside a JSON string; they must come escaped.
        if (c < 0x20) {
            fail("invalid control character in string literal at offset " + std::to_string(m_pos));
            return false;
        }
        if (c >= 0x80) {
            // Each byte that is not UTF-8 reads as U+FFFD.
            const auto [rune, width] = global::DecodeRune(m_s, m_pos);
            if (rune == global::kRuneError && width == 1)
                global::AppendRune(out, global::kRuneError);
            else
                out.append(m_s.substr(m_pos, width));
            m_pos += width;
            continue;
        }
        // Backslash escape.
        if (++m_pos >= m_s.size()) {
            fail("unexpected end of JSON input");
            return false;
        }
        const char e = m_s[m_pos++];
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                uint32_t cp = 0;
                if (!readHex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    // A high surrogate needs its low half right after it.
                    uint32_t low = 0;
                    const size_t save = m_pos;
                    if (m_s.substr(m_pos, 2) == "\\u" && (m_pos += 2, readHex4(low)) && low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // A malformed hex escape after the high half is an error. A well-formed
                        // escape that is not a low half is rewound to save and read again on its
                        // own, and the high half alone becomes U+FFFD.
                        if (failed()) return false;
                        m_pos = save;
                        cp = kReplacement;
                    }
                } else if (cp >= 0xDC00 && cp < 0xE000) {
                    // A low half with no high half before it.
                    cp = kReplacement;
                }
                global::AppendRune(out, cp);
                break;
            }
            default:
                // m_pos - 1 points at the escape letter itself.
                fail("invalid escape in string literal at offset " + std::to_string(m_pos - 1));
                return false;
        }
    }
}

// Follows the JSON number grammar: an optional minus, then a single 0 or a run of digits, then an
// optional fraction and an optional exponent, each needing at least one digit. A leading zero ends
// the integer part, so "012" reads as "0" and leaves "12" for the next call to reject. Nothing
// after the literal is checked.
bool Reader::readNumber(std::string_view& literal) {
    skipWs();
    const size_t start = m_pos;
    auto digits = [&] {
        const size_t b = m_pos;
        while (m_pos < m_s.size() && isDigit(m_s[m_pos])) ++m_pos;
        return m_pos - b;
    };
    if (m_pos < m_s.size() && m_s[m_pos] == '-') ++m_pos;
    if (m_pos < m_s.size() && m_s[m_pos] == '0') {
        ++m_pos;
    } else if (digits() == 0) {
        fail("invalid number literal at offset " + std::to_string(start));
        return false;
    }
    if (m_pos < m_s.size() && m_s[m_pos] == '.') {
        ++m_pos;
        if (digits() == 0) {
            fail("invalid number literal at offset " + std::to_string(start));
            return false;
        }
    }
    if (m_pos < m_s.size() && (m_s[m_pos] == 'e' || m_s[m_pos] == 'E')) {
        ++m_pos;
        if (m_pos < m_s.size() && (m_s[m_pos] == '+' || m_s[m_pos] == '-')) ++m_pos;
        if (digits() == 0) {
            fail("invalid number literal at offset " + std::to_string(start));
            return false;
        }
    }
    // The literal views the input text, so it is valid only as long as that text is.
    literal = m_s.substr(start, m_pos - start);
    return true;
}

bool Reader::beginObject() { return expect('{'); }

// Returns false both at the closing brace and on an error; only failed() tells them apart. A comma
// is required before every member but the first, and a trailing comma fails because a key string
// must follow it.
bool Reader::nextMember(bool& first, std::string& key) {
    skipWs();
    if (m_pos < m_s.size() && m_s[m_pos] == '}') {
        ++m_pos;
        return false;
    }
    if (!first && !expect(',')) return false;
    first = false;
    if (!readString(key)) return false;
    return expect(':');
}

bool Reader::beginArray() { return expect('['); }

// Works like nextMember without a key. After "[1," it returns true at ']', and the value read that
// follows fails.
bool Reader::nextElement(bool& first) {
    skipWs();
    if (m_pos < m_s.size() && m_s[m_pos] == ']') {
        ++m_pos;
        return false;
    }
    if (!first && !expect(',')) return false;
    first = false;
    return true;
}

// Nesting beyond kMaxDepth fails rather than exhausting the stack, so a value at depth 1001 is
// rejected.
bool Reader::skipValue(int depth) {
    if (depth > kMaxDepth) {
        fail("exceeded max depth");
        return false;
    }
    // Member keys are read into this one string and dropped.
    std::string scratch;
    switch (peek()) {
        case Kind::object: {
            if (!beginObject()) return false;
            bool first = true;
            while (nextMember(first, scratch))
                if (!skipValue(depth + 1)) return false;
            // nextMember also returns false on an error, so the end of the loop means success only
            // if nothing failed.
            return !failed();
        }
        case Kind::array: {
            if (!beginArray()) return false;
            bool first = true;
            while (nextElement(first))
                if (!skipValue(depth + 1)) return false;
            return !failed();
        }
        case Kind::string: {
            // A member nobody reads may still be secret (a field of a later version): no plain copy.
            SecretString skipped;
            return readString(skipped);
        }
        case Kind::number: {
            std::string_view lit;
            return readNumber(lit);
        }
        case Kind::literalTrue:
        case Kind::literalFalse:
        case Kind::null: {
            // peek saw only the first letter, so the whole word is checked here; "nul" fails.
            for (std::string_view lit : {"true", "false", "null"})
                if (m_s.substr(m_pos, lit.size()) == lit) {
                    m_pos += lit.size();
                    return true;
                }
            fail("invalid literal at offset " + std::to_string(m_pos));
            return false;
        }
        case Kind::end:
            fail("unexpected end of JSON input");
            return false;
        // Also reached after an earlier failure, where peek gives invalid and fail keeps the first
        // message.
        default:
            fail("invalid character at offset " + std::to_string(m_pos));
            return false;
    }
}

}  // namespace global::json
