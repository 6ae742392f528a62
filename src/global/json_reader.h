#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "global/secret.h"

namespace global::json {

using global::SecretString;

// A small pull reader over one JSON text, with the decoding rules of the stored form:
// strings with invalid UTF-8 or lone surrogates come out with U+FFFD, integers are read
// exactly from their literal. It allocates nothing but the strings it hands out.
class Reader {
public:
    enum class Kind { object, array, string, number, literalTrue, literalFalse, null, end, invalid };

    explicit Reader(std::string_view text) : m_s(text) {}

    // Kind of the next value (after white space), without consuming it.
    [[nodiscard]] Kind peek();
    // True when nothing but white space is left.
    [[nodiscard]] bool atEnd();
    [[nodiscard]] bool failed() const { return !m_error.empty(); }
    [[nodiscard]] const std::string& error() const { return m_error; }
    void fail(std::string message);

    bool consumeNull();
    bool readString(std::string& out);
    // The same into secret storage: a secret member never passes through a plain string.
    bool readString(SecretString& out);
    // The literal of a number, checked against the JSON grammar.
    bool readNumber(std::string_view& literal);
    // Validates and skips one value of any kind.
    bool skipValue(int depth = 0);

    // Objects: beginObject, then nextMember(first, key) until it returns false
    // (check failed() then). `first` starts true and belongs to the caller's loop.
    bool beginObject();
    bool nextMember(bool& first, std::string& key);
    // Arrays: the same with nextElement(first).
    bool beginArray();
    bool nextElement(bool& first);

private:
    template <typename Out>
    bool readStringTo(Out& out);
    void skipWs();
    bool expect(char c);
    bool readHex4(uint32_t& out);

    std::string_view m_s;
    size_t m_pos = 0;
    std::string m_error;
};

[[nodiscard]] const char* KindName(Reader::Kind kind);

}  // namespace global::json
