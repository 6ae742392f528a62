/*
 * Tests the link parsers: otpauth links inside activation content, activation links into MavURL,
 * the CheckUrl pre-check, CleanUUID and the content reader that fills secret storage. Content is
 * built as ordered JSON and fed through ContentOf into ParseOtpauthURL; expected accounts start
 * from base, gain server identity with withAT and are adjusted with with. LinkTest switches
 * messages to English for each test and back to ru after, since most cases compare whole error
 * texts.
 */
#include "parseurl/parseurl.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "global/checkurl.h"
#include "i18n/i18n.h"

namespace {

using Json = nlohmann::ordered_json;
using parseurl::MavURL;
using parseurl::OtpURL;

// The address content puts into each content and withAT expects back in AT.
constexpr const char* kAddress = "https://auth.example.org";

// The account from content given as a JSON object (raw bytes kept as they are).
global::Result<OtpURL> parse(const Json& content) {
    // The ordered JSON is converted to plain nlohmann::json before ContentOf reads it.
    return parseurl::ParseOtpauthURL(parseurl::ContentOf(nlohmann::json(content)));
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::SetLanguage(i18n::Language::en); }
    void TearDown() override { i18n::SetLanguage(i18n::Language::ru); }
};

Json content(const std::string& otp, const std::string& type = "mobileotp") {
    // All five members; tokenUID and authkey match what withAT expects.
    return Json{{"otp", otp}, {"address", kAddress}, {"type", type}, {"tokenUID", "tok-1"}, {"authkey", "ak-1"}};
}

// What a fresh account looks like before the link's parameters are applied.
OtpURL base(std::string type, std::string issuer, std::string account) {
    // Type, issuer and account come from the label, and the rest are the defaults a link keeps
    // when it sets none of them. AT and PAT stay default, as for a link with no query parameters
    // at all.
    OtpURL u;
    u.Type = std::move(type);
    u.Issuer = std::move(issuer);
    u.Account = std::move(account);
    u.Algorithm = "SHA1";
    u.Digits = 6;
    u.Totp.Period = 30;
    return u;
}

// The same with the server identity that a link with parameters receives.
OtpURL withAT(OtpURL u, std::string type = "mobileotp") {
    // AT takes the content's address, authkey, type and tokenUID, in that order.
    u.AT = {kAddress, "ak-1", std::move(type), "tok-1"};
    return u;
}

// A successful case compares the fields listed in the loop; a failing one compares the whole
// message.
struct OtpCase {
    const char* link;
    const char* type;
    std::optional<OtpURL> want;  // nullopt: the parse fails with `error`
    std::string error;
};

OtpURL with(OtpURL u, auto change) {
    // Changes a copy, so cases can build on base and withAT without touching each other.
    change(u);
    return u;
}

TEST_F(LinkTest, OtpauthLinks) {
    const OtpCase cases[] = {
        {"otpauth://totp/ACME:alice?secret=abc&issuer=ACME&period=30", "mobileotp",
         with(withAT(base("totp", "ACME", "alice")),
              [](OtpURL& u) {
                  // Secrets are upper-cased: "abc" becomes "ABC".
                  u.RawSecret = "ABC";
                  // A period in the link sets the ordinary state under mobileotp; the next case,
                  // without one, leaves PAT at its default.
                  u.PAT.State = parseurl::AuthStateOrdinary;
              }),
         ""},
        {"otpauth://totp/ACME:alice?secret=abc&issuer=ACME", "mobileotp",
         with(withAT(base("totp", "ACME", "alice")), [](OtpURL& u) { u.RawSecret = "ABC"; }), ""},
        {"otpauth://totp/ACME:alice?secret=abc&issuer=ACME&period=30", "mobileauth",
         with(withAT(base("totp", "ACME", "alice"), "mobileauth"),
              [](OtpURL& u) {
                  u.RawSecret = "ABC";
                  // The same link under "mobileauth" gets the new-push state instead.
                  u.PAT.State = parseurl::AuthStatePushNew;
              }),
         ""},
        {"OTPAUTH://totp/a?secret=x", "mobileotp", std::nullopt, "invalid data format"},
        {"http://totp/a?secret=x", "mobileotp", std::nullopt, "invalid data format"},
        {"totp/a?secret=x", "mobileotp", with(withAT(base("totp", "", "a")), [](OtpURL& u) { u.RawSecret = "X"; }), ""},
        {"otpauth://TOTP/a", "mobileotp", base("totp", "", "a"), ""},
        {"otpauth://totp/a?", "mobileotp", base("totp", "", "a"), ""},
        {"otpauth://foo/a?digits=6", "mobileotp",
         with(withAT(base("foo", "", "a")), [](OtpURL& u) { u.PAT.State = parseurl::AuthStateOrdinary; }), ""},
        {"otpauth://totp?secret=x", "mobileotp", std::nullopt, "invalid type/label"},
        {"otpauth:///a?secret=x", "mobileotp", std::nullopt, "invalid type/label"},
        {"otpauth://totp/?secret=x", "mobileotp", std::nullopt, "invalid type/label"},
        {"otpauth://", "mobileotp", std::nullopt, "invalid type/label"},
        {"", "mobileotp", std::nullopt, "invalid type/label"},
        {"////totp/a", "mobileotp", std::nullopt, "invalid type/label"},
        {"otpauth:////totp/a", "mobileotp", base("totp", "", "a"), ""},
        {"otpauth://hotp/a/b/c", "mobileotp", base("hotp", "", "a/b/c"), ""},
        {"otpauth://totp/ACME%3Aalice?digits=8", "mobileotp",
         with(withAT(base("totp", "ACME", "alice")),
              [](OtpURL& u) {
                  // %3A decodes to ':' before the label is split, so issuer and account are still
                  // separated.
                  u.Digits = 8;
                  u.PAT.State = parseurl::AuthStateOrdinary;
              }),
         ""},
        {"otpauth://totp/%20:alice?digits=6", "mobileotp", std::nullopt, "invalid label: empty issuer field"},
        {"otpauth://totp/ACME:%20?digits=6", "mobileotp", std::nullopt, "invalid label: empty account name"},
        {"otpauth://totp/ACME:?digits=6", "mobileotp", std::nullopt, "invalid label: empty account name"},
        {"otpauth://totp/%zz?digits=6", "mobileotp", std::nullopt, "invalid label: invalid URL escape \"%zz\""},
        {"otpauth://totp/a%4", "mobileotp", std::nullopt, "invalid label: invalid URL escape \"%4\""},
        {"otpauth://totp/%E2%80%83ACME%C2%A0:%09bob%0A", "mobileotp", base("totp", "ACME", "bob"), ""},
        {"otpauth://totp/A:b:c", "mobileotp", base("totp", "A", "b:c"), ""},
        {"otpauth://totp/a+b", "mobileotp", base("totp", "", "a+b"), ""},
        {"otpauth://totp/a?digits=abc", "mobileotp", std::nullopt, "invalid integer value \"abc\""},
        {"otpauth://totp/a?digits", "mobileotp", std::nullopt, "invalid integer value \"\""},
        {"otpauth://totp/a?digits=-6", "mobileotp", std::nullopt, "invalid integer value \"-6\""},
        {"otpauth://totp/a?digits=+6", "mobileotp", std::nullopt, "invalid integer value \"+6\""},
        {"otpauth://totp/a?period=%206", "mobileotp", std::nullopt, "invalid integer value \" 6\""},
        {"otpauth://totp/a?counter=18446744073709551616", "mobileotp", std::nullopt,
         "invalid integer value \"18446744073709551616\""},
        {"otpauth://totp/a?digits=%22%5C%0A", "mobileotp", std::nullopt, "invalid integer value \"\\\"\\\\\\n\""},
        {"otpauth://totp/a?image=x", "mobileotp", std::nullopt, "invalid parameter \"image\""},
        {"otpauth://totp/a?image=5", "mobileotp", std::nullopt, "invalid parameter \"image\""},
        {"otpauth://totp/a?Secret=x", "mobileotp", std::nullopt, "invalid parameter \"Secret\""},
        {"otpauth://totp/a?secret=x&", "mobileotp", std::nullopt, "invalid parameter \"\""},
        {"otpauth://totp/a?%41=1", "mobileotp", std::nullopt, "invalid parameter \"%41\""},
        {"otpauth://totp/a?\x01\xff=1", "mobileotp", std::nullopt, "invalid parameter \"\\x01\\xff\""},
        {"otpauth://totp/a?digits=x&image=y", "mobileotp", std::nullopt, "invalid integer value \"x\""},
        {"otpauth://totp/ACME:a?issuer=Other", "mobileotp", with(withAT(base("totp", "Other", "a")), [](OtpURL&) {}),
         ""},
        {"otpauth://totp/ACME:a?issuer=", "mobileotp", with(withAT(base("totp", "", "a")), [](OtpURL&) {}), ""},
        {"otpauth://totp/a?issuer=%20Big%20Co%20", "mobileotp",
         with(withAT(base("totp", " Big Co ", "a")), [](OtpURL&) {}), ""},
        {"otpauth://totp/a?secret=a+b", "mobileotp",
         with(withAT(base("totp", "", "a")), [](OtpURL& u) { u.RawSecret = "A+B"; }), ""},
        {"otpauth://totp/a?secret=%zz", "mobileotp", std::nullopt, "invalid value: invalid URL escape \"%zz\""},
        {"otpauth://totp/a?secret=%", "mobileotp", std::nullopt, "invalid value: invalid URL escape \"%\""},
        {"otpauth://totp/a?secret=ab%e", "mobileotp", std::nullopt, "invalid value: invalid URL escape \"%e\""},
        {"otpauth://totp/a?secret=%c3%28", "mobileotp",
         with(withAT(base("totp", "", "a")), [](OtpURL& u) { u.RawSecret = "\xEF\xBF\xBD("; }), ""},
        {"otpauth://totp/a?digits=6&digits=8", "mobileotp",
         with(withAT(base("totp", "", "a")),
              [](OtpURL& u) {
                  // A repeated parameter takes its last value.
                  u.Digits = 8;
                  u.PAT.State = parseurl::AuthStateOrdinary;
              }),
         ""},
        {"otpauth://hotp/a?algorithm=sha256&counter=18446744073709551615&digits=18446744073709551615&period=0",
         "mobileotp",
         with(withAT(base("hotp", "", "a")),
              [](OtpURL& u) {
                  // Parsing keeps values the code functions refuse later: the algorithm name is
                  // upper-cased, the top counter is kept, 2^64 - 1 digits becomes -1 in the signed
                  // field and period 0 is stored.
                  u.Algorithm = "SHA256";
                  u.Hotp.Counter = UINT64_MAX;
                  u.Digits = -1;
                  u.Totp.Period = 0;
                  u.PAT.State = parseurl::AuthStateOrdinary;
              }),
         ""},
        {"otpauth://totp/a?period=9223372036854775808", "mobileotp",
         with(withAT(base("totp", "", "a")),
              [](OtpURL& u) {
                  // 2^63 doesn't fit a signed period and becomes INT64_MIN, while 2^64 for the
                  // counter is refused outright.
                  u.Totp.Period = INT64_MIN;
                  u.PAT.State = parseurl::AuthStateOrdinary;
              }),
         ""},
        {"otpauth://ТОТП/Банк:иван?secret=ß", "mobileotp",
         with(withAT(base("тотп", "Банк", "иван")), [](OtpURL& u) { u.RawSecret = "ß"; }), ""},
    };
    // Integers take digits only, with no sign, space or empty value, and the error quotes the
    // value with escapes. Parameter names are case-sensitive and unknown ones, even empty or
    // escaped, are refused with the raw name; with digits=x before image=y the digits error is the
    // one reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto got = parse(content(c.link, c.type));
        if (!c.want) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(), c.error);
            continue;
        }
        // Each field is compared on its own, so a failure names the one that differs.
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got->Type, c.want->Type);
        EXPECT_EQ(got->Issuer, c.want->Issuer);
        EXPECT_EQ(got->Account, c.want->Account);
        EXPECT_EQ(got->RawSecret, c.want->RawSecret);
        EXPECT_EQ(got->Algorithm, c.want->Algorithm);
        EXPECT_EQ(got->Digits, c.want->Digits);
        EXPECT_EQ(got->Totp, c.want->Totp);
        EXPECT_EQ(got->Hotp, c.want->Hotp);
        EXPECT_EQ(got->AT, c.want->AT);
        EXPECT_EQ(got->PAT, c.want->PAT);
    }
}

TEST_F(LinkTest, CatalogTextsFollowTheLanguage) {
    // In ru the catalog part of a message is translated, while a prefix such as "invalid label:"
    // stays as written.
    i18n::SetLanguage(i18n::Language::ru);
    auto got = parse(content("otpauth://totp/ACME:%20?digits=6"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "invalid label: пустое имя аккаунта");
    got = parse(content("OTPAUTH://totp/a"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "неверный формат данных");
    // AddMavticket's format error comes from the same catalog.
    auto mav = parseurl::AddMavticket("nothing");
    ASSERT_FALSE(mav.ok());
    EXPECT_EQ(mav.error().message(), "неподдерживаемый формат QR-кодов");
}

TEST_F(LinkTest, ContentMembers) {
    const std::string link = "otpauth://totp/a?secret=x";
    struct Case {
        const char* name;
        Json content;
        bool ok;
    };
    // otp, address and type must be present as text; tokenUID and authkey may be left out but must
    // be text when present; other members are ignored, and content that is not an object fails.
    const Case cases[] = {
        {"all members", content(link), true},
        {"optional members left out", Json{{"otp", link}, {"address", ""}, {"type", "mobileotp"}}, true},
        {"extra members ignored", Json{{"otp", link}, {"address", "a"}, {"type", "t"}, {"x", 1}}, true},
        {"no otp", Json{{"address", "a"}, {"type", "mobileotp"}}, false},
        {"no address", Json{{"otp", link}, {"type", "mobileotp"}}, false},
        {"no type", Json{{"otp", link}, {"address", "a"}}, false},
        {"otp not text", Json{{"otp", 5}, {"address", "a"}, {"type", "mobileotp"}}, false},
        {"address null", Json{{"otp", link}, {"address", nullptr}, {"type", "mobileotp"}}, false},
        {"tokenUID not text", Json{{"otp", link}, {"address", "a"}, {"type", "t"}, {"tokenUID", 7}}, false},
        {"authkey not text", Json{{"otp", link}, {"address", "a"}, {"type", "t"}, {"authkey", Json::array()}}, false},
        {"not an object", Json::array({link}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse(c.content);
        EXPECT_EQ(got.ok(), c.ok);
        // Each refusal comes with a non-empty message.
        if (!got.ok()) {
            EXPECT_FALSE(got.error().message().empty());
        }
    }
}

TEST_F(LinkTest, UnorderedContent) {
    // Plain, unordered JSON works as well; under mobileauth the account gets the new-push state
    // and the content's type in AT.
    const nlohmann::json plain = {
        {"otp", "otpauth://totp/A:b?secret=x&period=60"}, {"address", "a"}, {"type", "mobileauth"}};
    auto got = parseurl::ParseOtpauthURL(parseurl::ContentOf(plain));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Totp.Period, 60);
    EXPECT_EQ(got->PAT.State, parseurl::AuthStatePushNew);
    EXPECT_EQ(got->AT.TypeAccount, "mobileauth");
}

// The reader takes its five members from the object it is given: whatever else the content
// holds, however deep, is neither copied nor converted (a copy recurses once per level).
TEST_F(LinkTest, DeepContentIsNeverConverted) {
    // 200,000 nested arrays, each moved inside the next, so building them copies nothing.
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 0; i < 200'000; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    nlohmann::json plain = {{"otp", "otpauth://totp/A:b?secret=x"}, {"address", "a"}, {"type", "mobileotp"}};
    // Moved in, not copied; a copy or conversion of this member would recurse once per level,
    // 200,000 deep.
    plain["more"] = std::move(deep);
    auto got = parseurl::ParseOtpauthURL(parseurl::ContentOf(plain));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Issuer, "A");
}

TEST(CheckUrl, SubstringTests) {
    const std::string uuid = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";
    struct Case {
        std::string text;
        bool pass;
    };
    // CheckUrl only looks for the lower-case words "mavticket", "address" and "http" anywhere in
    // the text, in any order; an ftp address or the misspelled "adress" lacks one of them, and
    // upper-case forms don't count.
    const Case cases[] = {
        {"mavticket://" + uuid + "?address=https%3A%2F%2Fauth.example.org&key=abc&pinLen=6", true},
        {"MAVTICKET://" + uuid + "?address=https%3A%2F%2Fauth.example.org&key=abc&pinLen=6", false},
        {"mavticket://" + uuid + "?address=http://auth.example.org&key=abc", true},
        {"mavticket://" + uuid + "?address=ftp://auth.example.org&key=abc", false},
        {"mavticket://" + uuid + "?adress=https://auth.example.org&key=abc", false},
        {"http address mavticket", true},
        {"", false},
        {"mavticketaddresshttp", true},
        {"Mavticket address http", false},
        {"mavticket Address http", false},
        {"mavticket address HTTP", false},
    };
    for (const auto& c : cases) EXPECT_EQ(global::CheckUrl(c.text), c.pass) << c.text;
}

TEST(CleanUUID, KeepsAsciiLettersAndDigits) {
    // Only ASCII letters and digits survive, in their case; braces, dashes, Cyrillic and other
    // bytes are dropped.
    EXPECT_EQ(parseurl::CleanUUID("{3F2A9C1E-7b4d-4e8a}"), "3F2A9C1E7b4d4e8a");
    EXPECT_EQ(parseurl::CleanUUID("аб-вгд_12 z\xff\x01"), "12z");
    EXPECT_EQ(parseurl::CleanUUID(""), "");
    EXPECT_EQ(parseurl::CleanUUID("AZaz09"), "AZaz09");
}

TEST_F(LinkTest, ActivationLinkParserAlone) {
    // Texts that would not pass the link check; the parser itself takes them.
    EXPECT_EQ(parseurl::parseMavticketURL("mavticket://3f2a9c1e-7b4d?").value(), (MavURL{"3f2a9c1e7b4d", "", "", ""}));
    // An empty id is accepted, and the key is upper-cased.
    EXPECT_EQ(parseurl::parseMavticketURL("://?key=ab").value(), (MavURL{"", "", "AB", ""}));
    // Without a '?' there is no query, so the link is refused.
    EXPECT_EQ(parseurl::parseMavticketURL("mavticket://x").error().message(), "unsupported QR code format");
    // Without "://" the link is refused even when a query follows.
    EXPECT_EQ(parseurl::parseMavticketURL("mavticket:x?key=a").error().message(), "unsupported QR code format");
}

TEST_F(LinkTest, ActivationLinks) {
    const std::string uuid = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";
    // The uuid as CleanUUID leaves it, with the dashes gone.
    const std::string id = "3f2a9c1e7b4d4e8a9c0f1a2b3c4d5e6f";
    const std::string failFormat = "unsupported QR code format";
    struct Case {
        std::string text;
        std::optional<MavURL> want;
        std::string error;
    };
    // AddMavticket first applies CheckUrl, whose failures all give the format error, then parses.
    // Unknown and valueless parameters are ignored, but a bad escape in any of them fails; names
    // are case-sensitive, so "Key" is ignored; the last address wins; the query starts at the
    // first '?'; and the id is the cleaned text between "://" and it, so "mavticket.example/"
    // becomes "mavticketexample".
    const Case cases[] = {
        {"mavticket://" + uuid + "?address=https://auth.example.org&key=jbswy3dpehpk3pxp&pinLen=6",
         MavURL{id, "https://auth.example.org", "JBSWY3DPEHPK3PXP", "6"}, ""},
        {"MAVTICKET://" + uuid + "?address=https://auth.example.org&key=k", std::nullopt, failFormat},
        {"mavticket://" + uuid + "?address=http://auth.example.org&key=k",
         MavURL{id, "http://auth.example.org", "K", ""}, ""},
        {"mavticket://" + uuid + "?address=ftp://auth.example.org&key=k", std::nullopt, failFormat},
        {"mavticket://" + uuid + "?adress=https://auth.example.org&key=k", std::nullopt, failFormat},
        {"mavticket address http", std::nullopt, failFormat},
        {"mavticket://" + uuid + "address=http", std::nullopt, failFormat},
        {"mavticket://" + uuid + "?address=http://a&key", MavURL{id, "http://a", "", ""}, ""},
        {"mavticket://" + uuid + "?address=http://a&foo=1", MavURL{id, "http://a", "", ""}, ""},
        {"mavticket://" + uuid + "?address=https%3A%2F%2Fauth.example.org%2Fapi",
         MavURL{id, "https://auth.example.org/api", "", ""}, ""},
        {"mavticket://" + uuid + "?address=http://a&key=%zz", std::nullopt,
         "invalid value: invalid URL escape \"%zz\""},
        {"mavticket://" + uuid + "?address=http://a&foo=%z", std::nullopt, "invalid value: invalid URL escape \"%z\""},
        {"mavticket://{" + uuid + "-ключ}?address=http://a", MavURL{id, "http://a", "", ""}, ""},
        {"x://mavticket?address=http://a&address=http://b", MavURL{"mavticket", "http://b", "", ""}, ""},
        {"mavticket://id?address=http://a&key=a+b%2B", MavURL{"id", "http://a", "A+B+", ""}, ""},
        {"mavticket://id?address=http://a&pinLen=%E2%84%96&Key=x", MavURL{"id", "http://a", "", "\xE2\x84\x96"}, ""},
        {"mavticket://id?a?b=c&address=http://x", MavURL{"id", "http://x", "", ""}, ""},
        {"mavticket:/x?address=http://a", std::nullopt, failFormat},
        {"https://mavticket.example/?address=", MavURL{"mavticketexample", "", "", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parseurl::AddMavticket(c.text);
        if (!c.want) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().message();
        // MavURL compares as a whole: id, address, key and pinLen.
        EXPECT_EQ(*got, *c.want);
    }
}

}  // namespace

namespace {

// The activation content read from its JSON text straight into secret storage.
TEST(ContentReader, ReadsTheFiveMembersAndRefusesWhatIsNotOneObject) {
    using Kind = parseurl::ContentMember::Kind;
    // ReadContent takes the JSON text and the name its messages use; each case checks otp and the
    // kind of authkey.
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: read
        std::string otp;
        // authkey is expected absent unless the case says otherwise.
        Kind authkey = Kind::absent;
    };
    // Escapes are decoded, a repeated member keeps its last value, null counts as present but not
    // text, and members outside the five are skipped however nested. Only white space may follow
    // the object, and an array or a string is refused with its kind named.
    const Case cases[] = {
        {"all", R"({"otp":"otpauth://totp/a?secret=AB","authkey":"k","tokenUID":"t"})", "",
         "otpauth://totp/a?secret=AB", Kind::text},
        {"escapes decoded", R"({"otp":"a\u0026b\/c"})", "", "a&b/c"},
        {"the last of a repeated member", R"({"otp":"first","otp":"second"})", "", "second"},
        {"null is there but no text", R"({"otp":"x","authkey":null})", "", "x", Kind::other},
        {"others skipped, however nested", R"({"more":[{"a":[1,2,{"b":"c"}]}],"otp":"x"})", "", "x"},
        {"white space after", "{\"otp\":\"x\"}  \n", "", "x"},
        {"text after", R"({"otp":"x"} {})", "invalid JSON in the activation content"},
        {"cut short", R"({"otp":"x")", "invalid JSON in the activation content"},
        {"an array", "[1]", "the activation content is an array, not a JSON object"},
        {"a string", R"("otp")", "the activation content is a string, not a JSON object"},
        {"empty", "", "invalid JSON in the activation content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parseurl::ReadContent(c.text, "the activation content");
        if (!c.error.empty()) {
            ASSERT_FALSE(got.ok());
            // rfind at position 0 checks that the message starts with the expected text, leaving
            // room for decoder detail after it.
            EXPECT_EQ(got.error().message().rfind(c.error, 0), 0U) << got.error().message();
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got->otp.kind, Kind::text);
        EXPECT_EQ(got->otp.text.view(), c.otp);
        EXPECT_EQ(got->authkey.kind, c.authkey);
    }
}

}  // namespace
