#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "global/error.h"
#include "parseurl/mavurl.h"
#include "parseurl/otpurl.h"

namespace parseurl {

// The activation content: a JSON object with the string members "otp" (otpauth link),
// "address" and "type" (required) and "tokenUID" and "authkey" (optional); others are ignored.
using Content = nlohmann::ordered_json;

// A new, not yet stored account from the activation content. Stateless; any thread.
[[nodiscard]] global::Result<OtpURL> ParseOtpauthURL(const Content& content);
// The same for content held in an unordered JSON object.
[[nodiscard]] global::Result<OtpURL> ParseOtpauthURL(const nlohmann::json& content);

// Fills Issuer and Account from the (still percent-encoded) label of an otpauth link.
// Failures read "invalid label: " and the reason.
[[nodiscard]] global::MaybeError parseLabel(OtpURL& url, std::string_view label);

// Checks the pasted text and parses it as an activation link.
[[nodiscard]] global::Result<MavURL> AddMavticket(std::string_view text);
// The parser proper; AddMavticket calls it once the text has passed the link check.
[[nodiscard]] global::Result<MavURL> parseMavticketURL(std::string_view text);

// The text with every character removed that is not an ASCII letter or digit.
[[nodiscard]] std::string CleanUUID(std::string_view text);

}  // namespace parseurl
