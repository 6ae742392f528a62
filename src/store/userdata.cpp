/*
 * Encodes the account data as one compact JSON text held in secret storage, and decodes that text
 * back with a hand-written walk over global::json::Reader. Encoding reserves an upper bound of the
 * size first, then appends Period and each account's members in the fixed order of kOtpFields.
 * Decoding peeks at each value's kind before reading it. It matches member keys exactly and then
 * without regard to case, skips unknown members and leaves a field unchanged on null. The first
 * failure is recorded in the reader and becomes the Error of the Result.
 */
#include "store/userdata.h"

#include <cstdint>
#include <array>
#include <charconv>
#include <string>

#include "global/jsonstring.h"
#include "global/text.h"
#include "global/json_reader.h"

namespace store {
namespace {

using global::Error;
using global::Result;
using parseurl::OtpURL;

// The text holds every secret of the accounts: it is written straight into secret storage.
using Out = global::SecretString;

void appendInt(Out& out, int64_t v) { out.append(std::to_string(v)); }
void appendUint(Out& out, uint64_t v) { out.append(std::to_string(v)); }

// The key goes in unescaped, which works because every caller passes a literal name with no quote
// or backslash.
void appendKey(Out& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

void appendOtp(Out& out, const OtpURL& u) {
    out.push_back('{');
    // The comma operator runs the three calls left to right, so each line writes one member and
    // its trailing comma.
    appendKey(out, "Type"), global::AppendJSONString(out, u.Type), out.push_back(',');
    appendKey(out, "Issuer"), global::AppendJSONString(out, u.Issuer), out.push_back(',');
    appendKey(out, "Account"), global::AppendJSONString(out, u.Account), out.push_back(',');
    appendKey(out, "RawSecret"), global::AppendJSONString(out, u.RawSecret.view()), out.push_back(',');
    appendKey(out, "Algorithm"), global::AppendJSONString(out, u.Algorithm), out.push_back(',');
    appendKey(out, "Digits"), appendInt(out, u.Digits), out.push_back(',');
    // Totp is a nested object with Period as its only member; the next line closes it and adds the
    // comma.
    appendKey(out, "Totp"), out.push_back('{'), appendKey(out, "Period"), appendInt(out, u.Totp.Period);
    out.append("},");
    appendKey(out, "Hotp"), out.push_back('{'), appendKey(out, "Counter"), appendUint(out, u.Hotp.Counter);
    out.append("},");
    appendKey(out, "AT"), out.push_back('{');
    appendKey(out, "Address"), global::AppendJSONString(out, u.AT.Address), out.push_back(',');
    appendKey(out, "Authkey"), global::AppendJSONString(out, u.AT.Authkey.view()), out.push_back(',');
    appendKey(out, "TypeAccount"), global::AppendJSONString(out, u.AT.TypeAccount), out.push_back(',');
    appendKey(out, "TokenUID"), global::AppendJSONString(out, u.AT.TokenUID);
    out.append("},");
    appendKey(out, "PAT"), out.push_back('{');
    // GenTime is written as RFC 3339 text with nanoseconds, and readOtp parses it back with
    // ParseRFC3339.
    appendKey(out, "GenTime"), global::AppendJSONString(out, global::FormatRFC3339Nano(u.PAT.GenTime)),
        out.push_back(',');
    appendKey(out, "State"), appendInt(out, u.PAT.State);
    // Closes the PAT object and the account object together.
    out.append("}}");
}

// ---- reading ----

using global::json::Reader;
using Kind = global::json::Reader::Kind;

// Folds only ASCII A-Z, so "tickets" equals "Tickets", but non-ASCII letters that differ in case
// still differ.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The field a member key names: exact match first, then without regard to case; -1 for none.
template <size_t N>
int matchField(std::string_view key, const std::array<std::string_view, N>& fields) {
    for (size_t i = 0; i < N; ++i)
        if (key == fields[i]) return static_cast<int>(i);
    // Reached only when no exact match exists, for example "rawsecret" misses the first loop and
    // matches index 3 here.
    for (size_t i = 0; i < N; ++i)
        if (equalFold(key, fields[i])) return static_cast<int>(i);
    return -1;
}

// Always returns false so callers can write `return typeError(...)`. The message names the JSON
// kind found, the field path and the wanted type.
bool typeError(Reader& r, Kind kind, std::string_view want, std::string_view field) {
    r.fail("json: cannot read " + std::string(global::json::KindName(kind)) + " into field " + std::string(field) +
           " of type " + std::string(want));
    return false;
}

bool readString(Reader& r, std::string_view field, std::string& out) {
    const Kind k = r.peek();
    if (k != Kind::string) return typeError(r, k, "string", field);
    return r.readString(out);
}

// A secret member goes from the decrypted text straight into the record's secret storage.
bool readString(Reader& r, std::string_view field, global::SecretText& out) {
    const Kind k = r.peek();
    if (k != Kind::string) return typeError(r, k, "string", field);
    // Reads straight into the SecretText's storage, with no intermediate std::string holding the
    // secret.
    return r.readString(out.storage());
}

template <typename Int>
bool readInteger(Reader& r, std::string_view field, std::string_view typeName, Int& out) {
    const Kind k = r.peek();
    if (k != Kind::number) return typeError(r, k, typeName, field);
    std::string_view lit;
    if (!r.readNumber(lit)) return false;
    Int v{};
    // from_chars must consume the whole literal. "6.5" and "1e3" stop early, a minus sign fails
    // for unsigned types, and a value too large for Int gives result_out_of_range. Each of these
    // becomes a type error.
    const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    if (ec != std::errc() || end != lit.data() + lit.size()) return typeError(r, Kind::number, typeName, field);
    // The field is assigned only after the whole literal has parsed, so a failure leaves it
    // unchanged.
    out = v;
    return true;
}

// Walks the members of an object; `handle(index, kind)` reads the value of a known field.
// Unknown members are skipped; null leaves a field as it is.
template <size_t N, typename Handler>
bool readObject(Reader& r, std::string_view field, const std::array<std::string_view, N>& fields, Handler handle) {
    const Kind k = r.peek();
    if (k != Kind::object) return typeError(r, k, "object", field);
    if (!r.beginObject()) return false;
    bool first = true;
    std::string key;
    while (r.nextMember(first, key)) {
        const int idx = matchField(key, fields);
        const Kind vk = r.peek();
        if (idx < 0) {
            if (!r.skipValue()) return false;
        } else if (vk == Kind::null) {
            if (!r.consumeNull()) return false;
        } else if (!handle(idx, vk)) {
            return false;
        }
    }
    // nextMember returning false means either the end of the object or an error, and failed()
    // tells the two apart.
    return !r.failed();
}

// The index of each name is the case number in readOtp's switch (Type is 0, PAT is 9), so
// reordering this array requires changing that switch too.
constexpr std::array<std::string_view, 10> kOtpFields = {"Type",   "Issuer", "Account", "RawSecret", "Algorithm",
                                                         "Digits", "Totp",   "Hotp",    "AT",        "PAT"};
constexpr std::array<std::string_view, 4> kATFields = {"Address", "Authkey", "TypeAccount", "TokenUID"};
constexpr std::array<std::string_view, 2> kPATFields = {"GenTime", "State"};
constexpr std::array<std::string_view, 1> kPeriodField = {"Period"};
constexpr std::array<std::string_view, 1> kCounterField = {"Counter"};
// Index 0 is Period and index 1 is Tickets, as DecodeUserData's handler expects.
constexpr std::array<std::string_view, 2> kUserDataFields = {"Period", "Tickets"};

bool readOtp(Reader& r, OtpURL& u) {
    // The name "Tickets" appears in the error when an array element is not an object.
    return readObject(r, "Tickets", kOtpFields, [&](int idx, Kind) {
        switch (idx) {
            case 0:
                return readString(r, "OtpURL.Type", u.Type);
            case 1:
                return readString(r, "OtpURL.Issuer", u.Issuer);
            case 2:
                return readString(r, "OtpURL.Account", u.Account);
            case 3:
                return readString(r, "OtpURL.RawSecret", u.RawSecret);
            case 4:
                return readString(r, "OtpURL.Algorithm", u.Algorithm);
            case 5:
                return readInteger(r, "OtpURL.Digits", "int", u.Digits);
            case 6:
                // The field array has one entry, so the handler only ever sees index 0 and ignores
                // it.
                return readObject(r, "OtpURL.Totp", kPeriodField, [&](int, Kind) {
                    return readInteger(r, "OtpURL.Totp.Period", "int", u.Totp.Period);
                });
            case 7:
                return readObject(r, "OtpURL.Hotp", kCounterField, [&](int, Kind) {
                    return readInteger(r, "OtpURL.Hotp.Counter", "uint64", u.Hotp.Counter);
                });
            case 8:
                return readObject(r, "OtpURL.AT", kATFields, [&](int f, Kind) {
                    switch (f) {
                        case 0:
                            return readString(r, "OtpURL.AT.Address", u.AT.Address);
                        case 1:
                            return readString(r, "OtpURL.AT.Authkey", u.AT.Authkey);
                        case 2:
                            return readString(r, "OtpURL.AT.TypeAccount", u.AT.TypeAccount);
                        default:
                            return readString(r, "OtpURL.AT.TokenUID", u.AT.TokenUID);
                    }
                });
            // The default branch is index 9, PAT.
            default:
                return readObject(r, "OtpURL.PAT", kPATFields, [&](int f, Kind k) {
                    // Index 1 is State; any other index here is 0, GenTime.
                    if (f == 1) return readInteger(r, "OtpURL.PAT.State", "int", u.PAT.State);
                    // This is the kind peeked by readObject; null never reaches this handler.
                    if (k != Kind::string) return typeError(r, k, "Time", "OtpURL.PAT.GenTime");
                    std::string text;
                    if (!r.readString(text)) return false;
                    auto t = global::ParseRFC3339(text);
                    if (!t) {
                        // A badly formed time makes the reader fail with the parse message, and
                        // that message ends up as the decode error.
                        r.fail(t.error().message());
                        return false;
                    }
                    u.PAT.GenTime = *t;
                    return true;
                });
        }
    });
}

bool readTickets(Reader& r, TicketList& tickets) {
    const Kind k = r.peek();
    if (k != Kind::array) return typeError(r, k, "[]*parseurl.OtpURL", "UserData.Tickets");
    if (!r.beginArray()) return false;
    // Resets the list, so a repeated Tickets member replaces the earlier items instead of adding
    // to them.
    tickets = TicketList{};
    // Makes "[]" give an empty but non-null list, which EncodeUserData writes back as [] rather
    // than null.
    tickets.markNotNull();
    bool first = true;
    while (r.nextElement(first)) {
        if (r.peek() == Kind::null) {
            // A missing account cannot be shown or used; refuse the file rather than crash later.
            r.fail("json: null account in UserData.Tickets");
            return false;
        }
        auto url = std::make_shared<OtpURL>();
        // On a failure inside an element the list keeps only the elements before it, and the
        // caller then returns an Error.
        if (!readOtp(r, *url)) return false;
        tickets.push_back(std::move(url));
    }
    return !r.failed();
}

}  // namespace

namespace {

// An upper bound of the encoded size: the text is then made in one block, so no growth leaves a
// partial copy of the accounts behind (an escape takes at most six bytes for each byte).
size_t encodedBound(const UserData& data) {
    constexpr size_t kEscape = 6;
    constexpr size_t kFixed = 400;  // keys, numbers, the time
    // The 64 covers the outer braces, both top-level keys and Period.
    size_t bound = 64;
    // Example: one account whose strings total 40 bytes gives 64 + 400 + 6 * 40 = 704 bytes.
    for (const auto& t : data.Tickets) {
        if (!t) continue;
        bound += kFixed + kEscape * (t->Type.size() + t->Issuer.size() + t->Account.size() + t->RawSecret.size() +
                                     t->Algorithm.size() + t->AT.Address.size() + t->AT.Authkey.size() +
                                     t->AT.TypeAccount.size() + t->AT.TokenUID.size());
    }
    return bound;
}

}  // namespace

global::SecretString EncodeUserData(const UserData& data) {
    global::SecretString out;
    out.reserve(encodedBound(data));
    out.append("{\"Period\":");
    appendInt(out, data.Period);
    out.append(",\"Tickets\":");
    // The text is null only for a list that never held an account. A list emptied by erase or read
    // from [] is written as [].
    if (data.Tickets.isNull() && data.Tickets.empty()) {
        out.append("null");
    } else {
        out.push_back('[');
        bool first = true;
        for (const auto& t : data.Tickets) {
            if (!first) out.push_back(',');
            first = false;
            // Every entry is dereferenced here, so the list must hold no null pointer at this
            // point.
            appendOtp(out, *t);
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

Result<std::optional<UserData>> DecodeUserData(std::string_view text) {
    // Only the first JSON value is read; whatever follows it is not examined.
    Reader r(text);
    const Kind k = r.peek();
    // No value at all, for example in empty text, is an error and not an empty result.
    if (k == Kind::end) return Error("EOF");
    if (k == Kind::null) {
        if (!r.consumeNull()) return Error(r.error());
        // A bare null succeeds with nullopt.
        return std::optional<UserData>{};
    }
    UserData data;
    if (k != Kind::object) {
        // Still a syntax error when the value is not JSON at all.
        if (!r.skipValue()) return Error(r.error());
        return Error("json: cannot read " + std::string(global::json::KindName(k)) + " into a value of type UserData");
    }
    // The return value is ignored; the failed() check below covers every failure path.
    readObject(r, "UserData", kUserDataFields, [&](int idx, Kind vk) {
        if (idx == 0) return readInteger(r, "UserData.Period", "int", data.Period);
        (void)vk;
        // Only index 1, Tickets, reaches this line.
        return readTickets(r, data.Tickets);
    });
    if (r.failed()) return Error(r.error());
    return std::optional<UserData>{std::move(data)};
}

}  // namespace store
