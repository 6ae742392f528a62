/*
 * Turns a server's JSON reply into values or error texts, and builds the body of a token list
 * request. DecodeJSONObject parses the body and requires an object. ReplyList and ReadStringMember
 * then take an array and its string members out of it, and DescribeJSON names the wrong type in
 * each of their errors. TokenListReply chains these for the token list exchanges, and the status
 * code decides whether the body is data, an error message or ignored.
 */
#include "client/http/jsonreply.h"

#include <sstream>

#include "store/userdata.h"

namespace client::http {

using global::Error;
using global::MaybeError;
using global::Result;

// is_number covers integer, unsigned and floating values alike, so only other types, such as
// binary, reach the last line.
std::string DescribeJSON(const nlohmann::json& v) {
    if (v.is_null()) return "null";
    if (v.is_object()) return "an object";
    if (v.is_array()) return "an array";
    if (v.is_string()) return "a string";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    return "a value of unknown type";
}

global::Result<nlohmann::json> DecodeJSONObject(std::string_view body) {
    nlohmann::json root;
    // A body that does not begin with valid JSON, an empty one included, throws and becomes the
    // "invalid JSON in the reply" error.
    try {
        // The stream reader stops after the first value, as a streaming decoder does.
        std::istringstream in{std::string(body)};
        in >> root;
    } catch (const std::exception& e) {
        return global::Error(std::string("invalid JSON in the reply: ") + e.what());
    }
    if (!root.is_object()) return global::Error("the reply is " + DescribeJSON(root) + ", not a JSON object");
    return root;
}

Result<const nlohmann::json*> ReplyList(const nlohmann::json& reply, const std::string& member) {
    const auto it = reply.find(member);
    if (it == reply.end() || it->is_null()) return Error("the reply has no \"" + member + "\" list");
    if (!it->is_array()) return Error("\"" + member + "\" in the reply is " + DescribeJSON(*it) + ", not an array");
    // The pointer refers into `reply` and is valid only while that object lives unchanged.
    return &*it;
}

Error NotAnObject(std::string_view list, size_t index, const nlohmann::json& element) {
    return Error("element " + std::to_string(index) + " of \"" + std::string(list) + "\" in the reply is " +
                 DescribeJSON(element) + ", not an object");
}

MaybeError ReadStringMember(const nlohmann::json& element, const std::string& key, std::string_view list, size_t index,
                            std::string& out) {
    // Cleared first so that a missing member does not leave an earlier element's value in a reused
    // `out`.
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

// Each token is escaped by store::AppendJSONString; an empty vector gives {"<member>":[]}.
std::string TokenListBody(std::string_view member, const std::vector<std::string>& tokens) {
    std::string out = "{\"" + std::string(member) + "\":[";
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i != 0) out += ',';
        store::AppendJSONString(out, tokens[i]);
    }
    out += "]}";
    return out;
}

global::Result<nlohmann::json> TokenListReply(std::string_view body, long statusCode, std::string_view status,
                                              const std::string& member) {
    // The status is tested before any parsing, so a 404 ends with its status line even when its
    // body is valid JSON.
    if (statusCode != 200 && statusCode != 500) return global::Error(std::string(status));
    auto decoded = DecodeJSONObject(body);
    if (!decoded) return decoded.error();
    // A 500 whose body is not a JSON object has already failed above with the decode error; only
    // an object without a string "message" falls back to the status line.
    if (statusCode == 500) {
        const auto it = decoded->find("message");
        if (it != decoded->end() && it->is_string()) return global::Error(it->get<std::string>());
        return global::Error(std::string(status));
    }
    auto list = ReplyList(*decoded, member);
    if (!list) return list.error();
    // Returns a copy of the array, because the decoded object it points into is destroyed on
    // return.
    return **list;
}

}  // namespace client::http
