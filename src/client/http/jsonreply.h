#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "global/error.h"

namespace client::http {

// Reads the first JSON value of a reply body, which must be an object; whatever
// follows that value is not examined.
[[nodiscard]] global::Result<nlohmann::json> DecodeJSONObject(std::string_view body);

// "a string", "an object", "null", ... as errors about a reply name a value's type.
[[nodiscard]] std::string DescribeJSON(const nlohmann::json& v);

// The array under `member` of a reply object; an error when it is missing, null or not an array.
[[nodiscard]] global::Result<const nlohmann::json*> ReplyList(const nlohmann::json& reply, const std::string& member);

// {"<member>":["t1","t2",...]}, compact: the body of both token list exchanges.
[[nodiscard]] std::string TokenListBody(std::string_view member, const std::vector<std::string>& tokens);

// The list of a token list exchange's reply: on 200 the array under `member`; on 500 the
// server's "message" (else the status line) as the error; any other status line as the error.
[[nodiscard]] global::Result<nlohmann::json> TokenListReply(std::string_view body, long statusCode,
                                                            std::string_view status, const std::string& member);

// Reads a string member of one list element into `out`. Missing or null leaves `out` empty;
// another type is an error that names the list, the element and the member.
[[nodiscard]] global::MaybeError ReadStringMember(const nlohmann::json& element, const std::string& key,
                                                  std::string_view list, size_t index, std::string& out);
// Error text for list element `index` that is not an object.
[[nodiscard]] global::Error NotAnObject(std::string_view list, size_t index, const nlohmann::json& element);

}  // namespace client::http
