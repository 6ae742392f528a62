#include "client/reply/reply.h"

#include <array>
#include <sstream>

#include "global/jsonstring.h"
#include "global/log.h"

namespace client::reply {
namespace {

using global::Error;
using global::MaybeError;
using global::Result;
using nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// UTF-8's byte-order mark. The JSON library skips it at the very start of a text; a strict
// reader refuses it, and so do we, before anything is counted or built.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One pass over the bytes, counting brackets outside strings. It does not validate the
// text (the parser does that afterwards); it only makes sure that what the parser would
// build stays shallow and small.
MaybeError checkBounds(std::string_view text, std::string_view what) {
    if (text.starts_with(kByteOrderMark)) {
        return Error("invalid JSON in " + std::string(what) + ": a byte-order mark where a value must begin");
    }
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size() || (text[i] != '{' && text[i] != '[')) return std::nullopt;  // a scalar is flat

    std::array<size_t, kMaxDepth + 1> elements{};  // commas seen in the open container at each depth
    size_t depth = 0;
    size_t values = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '{':
            case '[':
                if (depth == kMaxDepth) {
                    return Error(std::string(what) + " is nested deeper than " + std::to_string(kMaxDepth) + " levels");
                }
                elements[++depth] = 0;
                ++values;
                break;
            case '}':
            case ']':
                if (depth == 0) return std::nullopt;    // malformed: the parser says where
                if (--depth == 0) return std::nullopt;  // the first value ends here
                break;
            case ',':
                if (depth == 0) return std::nullopt;
                if (++elements[depth] >= kMaxListLength) {
                    return Error(std::string(what) + " holds a list of more than " + std::to_string(kMaxListLength) +
                                 " elements");
                }
                ++values;
                break;
            default:
                break;
        }
        if (values > kMaxValues) {
            return Error(std::string(what) + " holds more than " + std::to_string(kMaxValues) + " values");
        }
    }
    return std::nullopt;
}

Result<json> asObject(json value, std::string_view what) {
    if (!value.is_object()) return Error(std::string(what) + " is " + DescribeJSON(value) + ", not a JSON object");
    return value;
}

}  // namespace

MaybeError CheckBounds(std::string_view text, std::string_view what) { return checkBounds(text, what); }

std::string DescribeJSON(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_object()) return "an object";
    if (v.is_array()) return "an array";
    if (v.is_string()) return "a string";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    return "a value of unknown type";
}

Result<json> DecodeJSONObject(std::string_view body) {
    if (auto e = checkBounds(body, "the reply")) return *e;
    json root;
    try {
        // The stream reader stops after the first value, as a streaming decoder does.
        std::istringstream in{std::string(body)};
        in >> root;
    } catch (const std::exception& e) {
        return Error(std::string("invalid JSON in the reply: ") + e.what());
    }
    return asObject(std::move(root), "the reply");
}

Result<json> ParseJSONObject(std::string_view text, std::string_view what) {
    if (auto e = checkBounds(text, what)) return *e;
    json root;
    try {
        root = json::parse(text);
    } catch (const std::exception& e) {
        return Error("invalid JSON in " + std::string(what) + ": " + e.what());
    }
    return asObject(std::move(root), what);
}

Result<json> ReadReply(std::string_view body, long statusCode, std::string_view status) {
    if (statusCode != 200 && statusCode != 500) return Error(std::string(status));
    auto decoded = DecodeJSONObject(body);
    if (!decoded) return decoded.error();
    if (statusCode == 500) {
        const auto it = decoded->find("message");
        if (it != decoded->end() && it->is_string()) return Error(it->get<std::string>());
        return Error(std::string(status));
    }
    return decoded;
}

std::string TokenListBody(std::string_view member, const std::vector<std::string>& tokens) {
    std::string out = "{\"" + std::string(member) + "\":[";
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i != 0) out += ',';
        global::AppendJSONString(out, tokens[i]);
    }
    out += "]}";
    return out;
}

Result<json> TokenListReply(std::string_view body, long statusCode, std::string_view status,
                            const std::string& member) {
    auto reply = ReadReply(body, statusCode, status);
    if (!reply) return reply.error();
    const auto it = reply->find(member);
    if (it == reply->end() || it->is_null()) return Error("the reply has no \"" + member + "\" list");
    if (!it->is_array()) return Error("\"" + member + "\" in the reply is " + DescribeJSON(*it) + ", not an array");
    return std::move(*it);
}

Error NotAnObject(std::string_view list, size_t index, const json& element) {
    return Error("element " + std::to_string(index) + " of \"" + std::string(list) + "\" in the reply is " +
                 DescribeJSON(element) + ", not an object");
}

Result<std::string> ReadTokenUID(const json& element, std::string_view list, size_t index) {
    if (!element.is_object()) return NotAnObject(list, index, element);
    std::string id;
    if (auto e = ReadStringMember(element, "tokenUID", list, index, id)) return *e;
    if (id.empty()) {
        return Error("element " + std::to_string(index) + " of \"" + std::string(list) +
                     "\" in the reply has no \"tokenUID\"");
    }
    return id;
}

namespace {
// Skipped elements of one reply logged with their reason; the rest are counted.
constexpr size_t kLoggedSkips = 3;
}  // namespace

void SkipLog::skip(const Error& why) {
    if (++m_count <= kLoggedSkips) global::Log("skipped " + m_one + ": " + why.message());
}

void SkipLog::finish() const {
    if (m_count > kLoggedSkips)
        global::Log("skipped " + std::to_string(m_count - kLoggedSkips) + " more " + m_many + " of the reply");
}

MaybeError ReadStringMember(const json& element, const std::string& key, std::string_view list, size_t index,
                            std::string& out) {
    out.clear();
    const auto it = element.find(key);
    if (it == element.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        return Error("\"" + key + "\" of element " + std::to_string(index) + " of \"" + std::string(list) +
                     "\" in the reply is " + DescribeJSON(*it) + ", not a string");
    }
    out = it->get<std::string>();
    return std::nullopt;
}

}  // namespace client::reply
