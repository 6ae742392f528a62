#include "parseurl/parseurl.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "global/checkurl.h"
#include "global/text.h"
#include "i18n/i18n.h"

namespace parseurl {
namespace {

constexpr std::string_view kSchemeSep = "://";

// Splits at the first `sep`; nullopt when it does not occur.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view s, std::string_view sep) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{s.substr(0, at), s.substr(at + sep.size())};
}

// Splits "k=v" at the first "="; a piece without "=" has an empty value.
std::pair<std::string_view, std::string_view> keyValue(std::string_view piece) {
    if (auto kv = cut(piece, "=")) return *kv;
    return {piece, {}};
}

// Calls `fn(key, value)` for every "&"-separated piece in order; stops at the first error.
template <typename Fn>
global::MaybeError forEachParam(std::string_view params, Fn fn) {
    while (true) {
        const size_t amp = params.find('&');
        const auto [key, value] = keyValue(params.substr(0, amp));
        if (auto err = fn(key, value)) return err;
        if (amp == std::string_view::npos) return std::nullopt;
        params.remove_prefix(amp + 1);
    }
}

// A member of the activation content that must be text when present: a view into the content,
// so that no copy of the otpauth link or the Authkey is left behind in freed memory.
template <typename Json>
global::Result<std::optional<std::string_view>> textMember(const Json& content, const char* name, bool required) {
    const auto it = content.find(name);
    if (it == content.end()) {
        if (required) return global::Error("activation content has no \"" + std::string(name) + "\"");
        return std::optional<std::string_view>{};
    }
    if (!it->is_string()) return global::Error("activation content: \"" + std::string(name) + "\" is not a string");
    return std::optional<std::string_view>{it->template get_ref<const std::string&>()};
}

global::MaybeError setParam(OtpURL& url, std::string_view key, std::string_view raw) {
    auto value = global::PathUnescape(raw);
    if (!value) return global::Error("invalid value: " + value.error().message());
    if (key == "algorithm") {
        url.Algorithm = global::ToUpper(*value);
        return std::nullopt;
    }
    if (key == "issuer") {
        url.Issuer = std::move(*value);
        return std::nullopt;
    }
    if (key == "secret") {
        url.RawSecret = global::ToUpper(*value);
        global::Cleanse(*value);
        return std::nullopt;
    }
    const auto number = global::ParseUint(*value);
    if (key == "digits") {
        url.Digits = static_cast<int64_t>(number.value_or(0));
    } else if (key == "period") {
        url.Totp.Period = static_cast<int64_t>(number.value_or(0));
    } else if (key == "counter") {
        url.Hotp.Counter = number.value_or(0);
    } else {
        return global::Error("invalid parameter " + global::Quote(key));
    }
    if (!number) return global::Error("invalid integer value " + global::Quote(*value));
    url.PAT.State = IsPushAccount(url) ? AuthStatePushNew : AuthStateOrdinary;
    url.PAT.GenTime = global::Time{};
    return std::nullopt;
}

}  // namespace

global::MaybeError parseLabel(OtpURL& url, std::string_view label) {
    auto decoded = global::PathUnescape(label);
    if (!decoded) return global::Error("invalid label: " + decoded.error().message());
    std::string_view text = *decoded;
    if (auto parts = cut(text, ":")) {
        const std::string_view issuer = global::TrimSpace(parts->first);
        if (issuer.empty()) return global::Error("invalid label: " + i18n::T("parseurl.empty_issuer"));
        url.Issuer = std::string(issuer);
        text = parts->second;
    }
    const std::string_view account = global::TrimSpace(text);
    if (account.empty()) return global::Error("invalid label: " + i18n::T("parseurl.empty_name"));
    url.Account = std::string(account);
    return std::nullopt;
}

namespace {

// Only the five text members are read, straight from the object given: the rest of the content
// (whatever the server nested there) is never copied or converted.
template <typename Json>
global::Result<OtpURL> parseContent(const Json& content) {
    if (!content.is_object()) return global::Error("activation content is not an object");
    auto otp = textMember(content, "otp", true);
    if (!otp) return otp.error();
    auto address = textMember(content, "address", true);
    if (!address) return address.error();
    auto type = textMember(content, "type", true);
    if (!type) return type.error();
    auto tokenUID = textMember(content, "tokenUID", false);
    if (!tokenUID) return tokenUID.error();
    auto authkey = textMember(content, "authkey", false);
    if (!authkey) return authkey.error();

    std::string_view rest = **otp;
    if (auto scheme = cut(rest, kSchemeSep)) {
        if (scheme->first != "otpauth") return global::Error(i18n::T("parseurl.fail_format_data"));
        rest = scheme->second;
    }
    std::string_view typeLabel = rest;
    std::string_view params;
    if (auto q = cut(rest, "?")) {
        typeLabel = q->first;
        params = q->second;
    }
    if (typeLabel.starts_with("//")) typeLabel.remove_prefix(2);
    const auto tl = cut(typeLabel, "/");
    if (!tl || tl->first.empty() || tl->second.empty()) return global::Error("invalid type/label");

    OtpURL url;
    url.Type = global::ToLower(tl->first);
    url.Algorithm = "SHA1";
    url.Digits = 6;
    url.Totp.Period = 30;
    if (auto err = parseLabel(url, tl->second)) return *err;
    if (params.empty()) return url;

    if (*authkey) url.AT.Authkey = **authkey;
    if (*tokenUID) url.AT.TokenUID = std::string(**tokenUID);
    url.AT.Address = std::string(**address);
    url.AT.TypeAccount = std::string(**type);
    if (auto err = forEachParam(params, [&](std::string_view k, std::string_view v) { return setParam(url, k, v); }))
        return *err;
    return url;
}

}  // namespace

global::Result<OtpURL> ParseOtpauthURL(const Content& content) { return parseContent(content); }

global::Result<OtpURL> ParseOtpauthURL(const nlohmann::json& content) { return parseContent(content); }

std::string CleanUUID(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    return out;
}

global::Result<MavURL> parseMavticketURL(std::string_view text) {
    const auto failFormat = [] { return global::Error(i18n::T("parseurl.fail_format")); };
    const auto afterScheme = cut(text, kSchemeSep);
    if (!afterScheme) return failFormat();
    const auto q = cut(afterScheme->second, "?");
    if (!q) return failFormat();

    MavURL mav;
    mav.ReqID = CleanUUID(q->first);
    if (q->second.empty()) return mav;
    auto err = forEachParam(q->second, [&](std::string_view key, std::string_view raw) -> global::MaybeError {
        auto value = global::PathUnescape(raw);
        if (!value) return global::Error("invalid value: " + value.error().message());
        if (key == "address") {
            mav.Address = std::move(*value);
        } else if (key == "key") {
            mav.Key = global::ToUpper(*value);
            global::Cleanse(*value);
        } else if (key == "pinLen") {
            mav.PinLen = std::move(*value);
        }
        return std::nullopt;
    });
    if (err) return *err;
    return mav;
}

global::Result<MavURL> AddMavticket(std::string_view text) {
    if (!global::CheckUrl(text)) return global::Error(i18n::T("parseurl.fail_format"));
    return parseMavticketURL(text);
}

}  // namespace parseurl
