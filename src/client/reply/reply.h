#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "global/error.h"

// What every exchange with the authentication server shares once HTTP is done: reading a
// JSON reply within bounds, the 200/500 reply rules, and the token list bodies.
namespace client::reply {

// No reply of ours nests deeper than a few levels; deeper input is refused before it is
// built, so nothing later (copies, destruction) can run out of stack on it.
inline constexpr size_t kMaxDepth = 64;
// Far more login requests or withdrawn tokens than any server lists at once.
inline constexpr size_t kMaxListLength = 10'000;
// Values in one reply (every element, member and nested value counts): keeps the memory a
// reply costs small even when it is all empty objects.
inline constexpr size_t kMaxValues = 100'000;

// Checks the nesting depth and the number of values of a JSON text without building it.
// Only the first value is looked at; `what` names the text in the error ("the reply"). A text
// that begins with a byte-order mark is refused as invalid JSON: the library would skip the
// mark and read on, so no count of ours may stop there.
[[nodiscard]] global::MaybeError CheckBounds(std::string_view text, std::string_view what);

// Reads the first JSON value of a reply body, which must be an object; whatever follows
// that value is not examined. Deep or huge input is refused by CheckBounds first.
[[nodiscard]] global::Result<nlohmann::json> DecodeJSONObject(std::string_view body);

// The whole text as one JSON object (nothing may follow it), within the same bounds;
// `what` names the text in errors ("the activation content").
[[nodiscard]] global::Result<nlohmann::json> ParseJSONObject(std::string_view text, std::string_view what);

// "a string", "an object", "null", ... as errors about a reply name a value's type.
[[nodiscard]] std::string DescribeJSON(const nlohmann::json& v);

// The reply object of a 200; for 500 the server's "message" (else the status line) as the
// error; any other status line as the error. Bodies of 200 and 500 must be JSON objects.
[[nodiscard]] global::Result<nlohmann::json> ReadReply(std::string_view body, long statusCode, std::string_view status);

// {"<member>":["t1","t2",...]}, compact: the body of both token list exchanges.
[[nodiscard]] std::string TokenListBody(std::string_view member, const std::vector<std::string>& tokens);

// The list of a token list exchange's reply: ReadReply, then the array under `member`, moved
// out of the reply; an error when it is missing, null, not an array or longer than kMaxListLength.
[[nodiscard]] global::Result<nlohmann::json> TokenListReply(std::string_view body, long statusCode,
                                                            std::string_view status, const std::string& member);

// Reads a string member of one list element into `out`. Missing or null leaves `out` empty;
// another type is an error that names the list, the element and the member.
[[nodiscard]] global::MaybeError ReadStringMember(const nlohmann::json& element, const std::string& key,
                                                  std::string_view list, size_t index, std::string& out);
// Error text for list element `index` that is not an object.
[[nodiscard]] global::Error NotAnObject(std::string_view list, size_t index, const nlohmann::json& element);

// The "tokenUID" of list element `index`: an error when the element is not an object or the id is
// missing, null, not a string or empty. No element names the token of nobody.
[[nodiscard]] global::Result<std::string> ReadTokenUID(const nlohmann::json& element, std::string_view list,
                                                       size_t index);

// Elements of one reply's list left out, logged: the first few with their reason, the rest
// counted at finish(), so a server sending thousands every cycle cannot flood the log.
class SkipLog {
public:
    // `one` names one element in the log ("a login request"), `many` several ("login requests").
    SkipLog(std::string one, std::string many) : m_one(std::move(one)), m_many(std::move(many)) {}
    void skip(const global::Error& why);
    void finish() const;

private:
    std::string m_one;
    std::string m_many;
    size_t m_count = 0;
};

}  // namespace client::reply
