/*
 * Reads activation content, either from JSON text (ReadContent) or from a parsed JSON object
 * (ContentOf), into five named members. It then turns the otpauth link in it into an OtpURL
 * account and reads mavticket activation links into MavURL. Link parts are split as views,
 * percent-decoded, and checked parameter by parameter. Secret values are decoded and upper-cased
 * straight into secret storage. In parseContent the label is read first, then the ticket fields,
 * then the query parameters, and setParam depends on that order.
 */
#include "parseurl/parseurl.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "global/checkurl.h"
#include "global/json_reader.h"
#include "global/text.h"
#include "i18n/i18n.h"

namespace parseurl {
namespace {

constexpr std::string_view kSchemeSep = "://";

// Splits at the first `sep`; nullopt when it does not occur.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view s, std::string_view sep) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    // Both halves are views into s, so they last only as long as s. For example, cut("a=b=c", "=")
    // gives "a" and "b=c".
    return std::pair{s.substr(0, at), s.substr(at + sep.size())};
}

// Splits "k=v" at the first "="; a piece without "=" has an empty value.
std::pair<std::string_view, std::string_view> keyValue(std::string_view piece) {
    // "flag" gives key "flag" with an empty value, and "=x" gives an empty key with value "x".
    if (auto kv = cut(piece, "=")) return *kv;
    return {piece, {}};
}

// Calls `fn(key, value)` for every "&"-separated piece in order; stops at the first error.
template <typename Fn>
global::MaybeError forEachParam(std::string_view params, Fn fn) {
    while (true) {
        const size_t amp = params.find('&');
        // When amp is npos, substr takes the whole rest. So "a=1&b=2" calls fn for "a","1" and
        // then "b","2", and a trailing "&" ends with a call for an empty key.
        const auto [key, value] = keyValue(params.substr(0, amp));
        if (auto err = fn(key, value)) return err;
        if (amp == std::string_view::npos) return std::nullopt;
        params.remove_prefix(amp + 1);
    }
}

// A member of the activation content that must be text when present: a view into the content,
// so that no copy of the otpauth link or the Authkey is left behind in freed memory.
global::Result<std::optional<std::string_view>> textMember(const ContentMember& member, const char* name,
                                                           bool required) {
    // A member is absent, holds text, or is present with another JSON type. Only text passes, and
    // a missing required member gets its own message.
    if (member.kind == ContentMember::Kind::absent) {
        if (required) return global::Error("activation content has no \"" + std::string(name) + "\"");
        return std::optional<std::string_view>{};
    }
    if (member.kind != ContentMember::Kind::text)
        return global::Error("activation content: \"" + std::string(name) + "\" is not a string");
    return std::optional<std::string_view>{member.text.view()};
}

global::MaybeError setParam(OtpURL& url, std::string_view key, std::string_view raw) {
    // The secret is handled before the general decode, so its value never passes through a plain
    // std::string.
    if (key == "secret") {
        // Decoded and turned to upper case in secret storage, never in a plain string.
        auto secret = global::PathUnescapeSecret(raw);
        if (!secret) return global::Error("invalid value: " + secret.error().message());
        url.RawSecret = global::ToUpperSecret(secret->view());
        return std::nullopt;
    }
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
    // The number is parsed before the key is known. A field gets value_or(0) before the check at
    // the end, so a bad number still leaves 0 in the field, but the call returns an error.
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
    // Only numeric parameters reach this point, so a link with none of them keeps State 0.
    // TypeAccount is already set by parseContent, which decides between AuthStatePushNew and
    // AuthStateOrdinary.
    url.PAT.State = IsPushAccount(url) ? AuthStatePushNew : AuthStateOrdinary;
    url.PAT.GenTime = global::Time{};
    return std::nullopt;
}

}  // namespace

global::MaybeError parseLabel(OtpURL& url, std::string_view label) {
    // The whole label is decoded before it is split, so an encoded "%3A" also separates issuer and
    // account. Only the first colon splits: "Mail:%20bob" gives issuer "Mail" and account "bob",
    // and "a:b:c" gives account "b:c".
    auto decoded = global::PathUnescape(label);
    if (!decoded) return global::Error("invalid label: " + decoded.error().message());
    std::string_view text = *decoded;
    if (auto parts = cut(text, ":")) {
        const std::string_view issuer = global::TrimSpace(parts->first);
        if (issuer.empty()) return global::Error("invalid label: " + i18n::T("parseurl.empty_issuer"));
        // An "issuer" parameter read later overwrites this value.
        url.Issuer = std::string(issuer);
        text = parts->second;
    }
    const std::string_view account = global::TrimSpace(text);
    if (account.empty()) return global::Error("invalid label: " + i18n::T("parseurl.empty_name"));
    url.Account = std::string(account);
    return std::nullopt;
}

namespace {

global::Result<OtpURL> parseContent(const Content& content) {
    // These run in a fixed order: the three required members, then the two optional ones. The
    // first failure is the error reported.
    auto otp = textMember(content.otp, "otp", true);
    if (!otp) return otp.error();
    auto address = textMember(content.address, "address", true);
    if (!address) return address.error();
    auto type = textMember(content.type, "type", true);
    if (!type) return type.error();
    auto tokenUID = textMember(content.tokenUID, "tokenUID", false);
    if (!tokenUID) return tokenUID.error();
    auto authkey = textMember(content.authkey, "authkey", false);
    if (!authkey) return authkey.error();

    std::string_view rest = **otp;
    // The scheme is optional. Without "://" the whole text is read as type/label plus query.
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
    // A leading "//" is dropped, so "//totp/x" reads like "totp/x". Only the first "/" separates
    // the type, and the label may contain more slashes.
    if (typeLabel.starts_with("//")) typeLabel.remove_prefix(2);
    const auto tl = cut(typeLabel, "/");
    if (!tl || tl->first.empty() || tl->second.empty()) return global::Error("invalid type/label");

    OtpURL url;
    url.Type = global::ToLower(tl->first);
    // These defaults stand when the query does not name the algorithm, digits or period.
    url.Algorithm = "SHA1";
    url.Digits = 6;
    url.Totp.Period = 30;
    if (auto err = parseLabel(url, tl->second)) return *err;
    // Without a query, the account is returned without the address, type, token and Authkey of the
    // content, and PAT keeps its defaults.
    if (params.empty()) return url;

    if (*authkey) url.AT.Authkey.assign(**authkey);
    if (*tokenUID) url.AT.TokenUID = std::string(**tokenUID);
    // The ticket fields are filled before the parameters, because setParam reads TypeAccount to
    // choose the push state.
    url.AT.Address = std::string(**address);
    url.AT.TypeAccount = std::string(**type);
    if (auto err = forEachParam(params, [&](std::string_view k, std::string_view v) { return setParam(url, k, v); }))
        return *err;
    return url;
}

}  // namespace

global::Result<OtpURL> ParseOtpauthURL(const Content& content) { return parseContent(content); }

namespace {

// Names match exactly and are case-sensitive. Any other name gives nullptr and its value is
// skipped.
ContentMember* memberNamed(Content& content, std::string_view name) {
    if (name == "otp") return &content.otp;
    if (name == "address") return &content.address;
    if (name == "type") return &content.type;
    if (name == "tokenUID") return &content.tokenUID;
    if (name == "authkey") return &content.authkey;
    return nullptr;
}

const char* describe(global::json::Reader::Kind kind) {
    using Kind = global::json::Reader::Kind;
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::array:
            return "an array";
        case Kind::string:
            return "a string";
        case Kind::number:
            return "a number";
        case Kind::literalTrue:
        case Kind::literalFalse:
            return "a boolean";
        default:
            return "an object";
    }
}

}  // namespace

global::Result<Content> ReadContent(std::string_view text, std::string_view what) {
    using Kind = global::json::Reader::Kind;
    global::json::Reader r(text);
    const auto invalid = [&] { return global::Error("invalid JSON in " + std::string(what) + ": " + r.error()); };
    const Kind kind = r.peek();
    // A non-object value is still read to its end first, so malformed text reports invalid JSON.
    // For example, "[1" gives invalid JSON and "[1]" gives "<what> is an array, not a JSON
    // object". Empty input is marked as failed and reported as invalid JSON.
    if (kind != Kind::object) {
        if (kind == Kind::end) r.fail("unexpected end of input");
        if (r.failed() || !r.skipValue() || !r.atEnd()) {
            if (!r.failed()) r.fail("unexpected content after the value");
            return invalid();
        }
        return global::Error(std::string(what) + " is " + describe(kind) + ", not a JSON object");
    }
    Content content;
    if (!r.beginObject()) return invalid();
    bool first = true;
    std::string key;
    while (r.nextMember(first, key)) {
        ContentMember* member = memberNamed(content, key);
        const Kind value = r.peek();
        if (member == nullptr) {
            if (!r.skipValue()) return invalid();
        } else if (value == Kind::string) {
            // A repeated member: the last one counts, as JSON readers take it.
            member->kind = ContentMember::Kind::text;
            if (!r.readString(member->text)) return invalid();
        } else {
            // null too: a member that is there but holds no text.
            member->kind = ContentMember::Kind::other;
            // The text of an earlier string member with the same name is erased here, so no copy
            // of it remains.
            member->text.wipe();
            if (!r.skipValue()) return invalid();
        }
    }
    // The member loop stops both at the end of the object and on a reader error, so the error is
    // told apart here.
    if (r.failed()) return invalid();
    if (!r.atEnd()) {
        r.fail("unexpected content after the object");
        return invalid();
    }
    return content;
}

Content ContentOf(const nlohmann::json& object) {
    Content content;
    // A non-object leaves every member absent, so parsing then fails on the missing "otp".
    if (!object.is_object()) return content;
    for (const auto& [name, value] : object.items()) {
        ContentMember* member = memberNamed(content, name);
        if (member == nullptr) continue;
        if (value.is_string())
            member->set(value.get_ref<const std::string&>());
        else
            member->kind = ContentMember::Kind::other;
    }
    return content;
}

// Keeps only ASCII letters and digits: "1b4e28ba-2fa1-11d2" becomes "1b4e28ba2fa111d2". Every byte
// of a multi-byte character is dropped.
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
    // Both "://" and "?" are required. The scheme name is not compared here.
    const auto q = cut(afterScheme->second, "?");
    if (!q) return failFormat();

    MavURL mav;
    mav.ReqID = CleanUUID(q->first);
    // An empty query yields only the request id.
    if (q->second.empty()) return mav;
    // Unknown keys are ignored here, unlike in the otpauth parameters. A repeated key keeps its
    // last value.
    auto err = forEachParam(q->second, [&](std::string_view key, std::string_view raw) -> global::MaybeError {
        if (key == "key") {
            // The key opens the account's secret: decoded and turned to upper case in secret storage.
            auto secret = global::PathUnescapeSecret(raw);
            if (!secret) return global::Error("invalid value: " + secret.error().message());
            mav.Key = global::ToUpperSecret(secret->view());
            return std::nullopt;
        }
        auto value = global::PathUnescape(raw);
        if (!value) return global::Error("invalid value: " + value.error().message());
        if (key == "address") {
            mav.Address = std::move(*value);
        } else if (key == "pinLen") {
            mav.PinLen = std::move(*value);
        }
        return std::nullopt;
    });
    if (err) return *err;
    return mav;
}

global::Result<MavURL> AddMavticket(std::string_view text) {
    // The link must pass CheckUrl before any of it is split or decoded.
    if (!global::CheckUrl(text)) return global::Error(i18n::T("parseurl.fail_format"));
    return parseMavticketURL(text);
}

}  // namespace parseurl
