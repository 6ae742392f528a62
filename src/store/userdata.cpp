#include "store/userdata.h"

#include <cstdint>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace store {
namespace {

using Json = nlohmann::ordered_json;
using global::Error;
using global::Result;
using parseurl::OtpURL;

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<uint8_t>(s[i + 1]);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
        if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<uint8_t>(s[i + 1]);
        if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

void appendInt(std::string& out, int64_t v) { out += std::to_string(v); }
void appendUint(std::string& out, uint64_t v) { out += std::to_string(v); }

void appendKey(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

void appendOtp(std::string& out, const OtpURL& u) {
    out.push_back('{');
    appendKey(out, "Type"), AppendJSONString(out, u.Type), out.push_back(',');
    appendKey(out, "Issuer"), AppendJSONString(out, u.Issuer), out.push_back(',');
    appendKey(out, "Account"), AppendJSONString(out, u.Account), out.push_back(',');
    appendKey(out, "RawSecret"), AppendJSONString(out, u.RawSecret), out.push_back(',');
    appendKey(out, "Algorithm"), AppendJSONString(out, u.Algorithm), out.push_back(',');
    appendKey(out, "Digits"), appendInt(out, u.Digits), out.push_back(',');
    appendKey(out, "Totp"), out.push_back('{'), appendKey(out, "Period"), appendInt(out, u.Totp.Period);
    out.append("},");
    appendKey(out, "Hotp"), out.push_back('{'), appendKey(out, "Counter"), appendUint(out, u.Hotp.Counter);
    out.append("},");
    appendKey(out, "AT"), out.push_back('{');
    appendKey(out, "Address"), AppendJSONString(out, u.AT.Address), out.push_back(',');
    appendKey(out, "Authkey"), AppendJSONString(out, u.AT.Authkey), out.push_back(',');
    appendKey(out, "TypeAccount"), AppendJSONString(out, u.AT.TypeAccount), out.push_back(',');
    appendKey(out, "TokenUID"), AppendJSONString(out, u.AT.TokenUID);
    out.append("},");
    appendKey(out, "PAT"), out.push_back('{');
    appendKey(out, "GenTime"), AppendJSONString(out, global::FormatRFC3339Nano(u.PAT.GenTime)), out.push_back(',');
    appendKey(out, "State"), appendInt(out, u.PAT.State);
    out.append("}}");
}

// ---- reading ----

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Error typeError(std::string_view want, std::string_view field, const Json& v) {
    return Error("json: cannot unmarshal " + std::string(v.type_name()) + " into Go struct field " +
                 std::string(field) + " of type " + std::string(want));
}

// Calls handle(fieldName, value) for every member whose key names one of `fields`;
// an exact match wins over a case-insensitive one. Document order is kept, so a later
// member for the same field overrides an earlier one.
template <typename Handler>
std::optional<Error> forFields(const Json& obj, std::initializer_list<std::string_view> fields, Handler handle) {
    for (const auto& [key, value] : obj.items()) {
        std::string_view match;
        for (auto f : fields)
            if (key == f) match = f;
        if (match.empty())
            for (auto f : fields)
                if (equalFold(key, f)) {
                    match = f;
                    break;
                }
        if (match.empty()) continue;
        if (value.is_null()) continue;  // null leaves the field as it is
        if (auto err = handle(match, value)) return err;
    }
    return std::nullopt;
}

std::optional<Error> readString(const Json& v, std::string_view field, std::string& out) {
    if (!v.is_string()) return typeError("string", field, v);
    out = v.get<std::string>();
    return std::nullopt;
}

std::optional<Error> readInt(const Json& v, std::string_view field, int64_t& out) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<int64_t>();
        return std::nullopt;
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(v.get<uint64_t>());
        return std::nullopt;
    }
    return typeError("int", field, v);
}

std::optional<Error> readUint(const Json& v, std::string_view field, uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<uint64_t>();
        return std::nullopt;
    }
    if (v.is_number_integer() && v.get<int64_t>() >= 0) {
        out = static_cast<uint64_t>(v.get<int64_t>());
        return std::nullopt;
    }
    return typeError("uint64", field, v);
}

std::optional<Error> requireObject(const Json& v, std::string_view field) {
    if (!v.is_object()) return typeError("object", field, v);
    return std::nullopt;
}

std::optional<Error> readOtp(const Json& obj, OtpURL& u) {
    if (auto err = requireObject(obj, "Tickets")) return err;
    return forFields(
        obj, {"Type", "Issuer", "Account", "RawSecret", "Algorithm", "Digits", "Totp", "Hotp", "AT", "PAT"},
        [&](std::string_view f, const Json& v) -> std::optional<Error> {
            if (f == "Type") return readString(v, "OtpURL.Type", u.Type);
            if (f == "Issuer") return readString(v, "OtpURL.Issuer", u.Issuer);
            if (f == "Account") return readString(v, "OtpURL.Account", u.Account);
            if (f == "RawSecret") return readString(v, "OtpURL.RawSecret", u.RawSecret);
            if (f == "Algorithm") return readString(v, "OtpURL.Algorithm", u.Algorithm);
            if (f == "Digits") return readInt(v, "OtpURL.Digits", u.Digits);
            if (f == "Totp") {
                if (auto err = requireObject(v, "OtpURL.Totp")) return err;
                return forFields(v, {"Period"}, [&](std::string_view, const Json& p) {
                    return readInt(p, "OtpURL.Totp.Period", u.Totp.Period);
                });
            }
            if (f == "Hotp") {
                if (auto err = requireObject(v, "OtpURL.Hotp")) return err;
                return forFields(v, {"Counter"}, [&](std::string_view, const Json& c) {
                    return readUint(c, "OtpURL.Hotp.Counter", u.Hotp.Counter);
                });
            }
            if (f == "AT") {
                if (auto err = requireObject(v, "OtpURL.AT")) return err;
                return forFields(v, {"Address", "Authkey", "TypeAccount", "TokenUID"},
                                 [&](std::string_view g, const Json& s) -> std::optional<Error> {
                                     if (g == "Address") return readString(s, "OtpURL.AT.Address", u.AT.Address);
                                     if (g == "Authkey") return readString(s, "OtpURL.AT.Authkey", u.AT.Authkey);
                                     if (g == "TypeAccount")
                                         return readString(s, "OtpURL.AT.TypeAccount", u.AT.TypeAccount);
                                     return readString(s, "OtpURL.AT.TokenUID", u.AT.TokenUID);
                                 });
            }
            // PAT
            if (auto err = requireObject(v, "OtpURL.PAT")) return err;
            return forFields(v, {"GenTime", "State"}, [&](std::string_view g, const Json& s) -> std::optional<Error> {
                if (g == "State") return readInt(s, "OtpURL.PAT.State", u.PAT.State);
                if (!s.is_string()) return typeError("Time", "OtpURL.PAT.GenTime", s);
                auto t = global::ParseRFC3339(s.get_ref<const std::string&>());
                if (!t) return t.error();
                u.PAT.GenTime = *t;
                return std::nullopt;
            });
        });
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out.append("\\\"");
                    break;
                case '\\':
                    out.append("\\\\");
                    break;
                case '\b':
                    out.append("\\b");
                    break;
                case '\f':
                    out.append("\\f");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                case '<':
                case '>':
                case '&':
                    out.append("\\u00").push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 0xF]);
                    break;
                default:
                    if (b < 0x20) {
                        out.append("\\u00").push_back(kHex[b >> 4]);
                        out.push_back(kHex[b & 0xF]);
                    } else {
                        out.push_back(static_cast<char>(b));
                    }
            }
            ++i;
            continue;
        }
        const size_t len = utf8SequenceLength(s, i);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");  // U+FFFD for each byte that is not UTF-8
            ++i;
            continue;
        }
        const std::string_view seq = s.substr(i, len);
        if (seq == "\xE2\x80\xA8") {
            out.append("\\u2028");
        } else if (seq == "\xE2\x80\xA9") {
            out.append("\\u2029");
        } else {
            out.append(seq);
        }
        i += len;
    }
    out.push_back('"');
}

std::string EncodeUserData(const UserData& data) {
    std::string out;
    out.reserve(64 + data.Tickets.size() * 320);
    out.append("{\"Period\":");
    appendInt(out, data.Period);
    out.append(",\"Tickets\":");
    if (data.Tickets.isNull() && data.Tickets.empty()) {
        out.append("null");
    } else {
        out.push_back('[');
        bool first = true;
        for (const auto& t : data.Tickets) {
            if (!first) out.push_back(',');
            first = false;
            appendOtp(out, *t);
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

Result<std::optional<UserData>> DecodeUserData(std::string_view text) {
    Json root;
    try {
        // Only the first JSON value is read; whatever follows it is not examined.
        std::istringstream in{std::string(text)};
        in >> root;
    } catch (const std::exception& e) {
        return Error(std::string("invalid JSON: ") + e.what());
    }
    if (root.is_null()) return std::optional<UserData>{};
    if (!root.is_object()) return typeError("store.UserData", "UserData", root);
    UserData data;
    auto err = forFields(root, {"Period", "Tickets"}, [&](std::string_view f, const Json& v) -> std::optional<Error> {
        if (f == "Period") return readInt(v, "UserData.Period", data.Period);
        if (!v.is_array()) return typeError("[]*parseurl.OtpURL", "UserData.Tickets", v);
        data.Tickets = TicketList{};
        data.Tickets.markNotNull();
        for (const auto& item : v) {
            if (item.is_null()) return Error("json: null account in UserData.Tickets");
            auto url = std::make_shared<OtpURL>();
            if (auto e = readOtp(item, *url)) return e;
            data.Tickets.push_back(std::move(url));
        }
        return std::nullopt;
    });
    if (err) return *err;
    return std::optional<UserData>{std::move(data)};
}

}  // namespace store
