#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "global/error.h"
#include "parseurl/mavurl.h"
#include "parseurl/otpurl.h"

namespace parseurl {

// One member of the activation content.
struct ContentMember {
    enum class Kind { absent, text, other };
    Kind kind = Kind::absent;
    global::SecretString text;  // the member's text when kind is `text`

    void set(std::string_view value) {
        kind = Kind::text;
        text.assign(value);
    }
};

// The activation content: a JSON object with the string members "otp" (otpauth link),
// "address" and "type" (required) and "tokenUID" and "authkey" (optional); others are ignored.
// It carries the account's secret and Authkey, so its texts are held in secret storage.
struct Content {
    ContentMember otp;
    ContentMember address;
    ContentMember type;
    ContentMember tokenUID;
    ContentMember authkey;
};

// Reads the content from the whole JSON text (nothing may follow the object), its texts straight
// into secret storage: no general JSON tree or plain string ever holds them. `what` names the
// text in errors ("the activation content").
[[nodiscard]] global::Result<Content> ReadContent(std::string_view text, std::string_view what);
// The content from an object that a JSON library has read already (an answer sent without a key).
[[nodiscard]] Content ContentOf(const nlohmann::json& object);

// A new, not yet stored account from the activation content. Stateless; any thread.
[[nodiscard]] global::Result<OtpURL> ParseOtpauthURL(const Content& content);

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
