#include "store/userdata.h"

#include <gtest/gtest.h>

#include "global/jsonstring.h"

namespace {

using parseurl::OtpURL;
using store::DecodeUserData;
using store::EncodeUserData;
using store::UserData;

// Every field gets a value other than its default, so a round trip checks each one. The Issuer
// carries &, < and > to exercise escaping, and the counter is the largest uint64. PAT.GenTime is
// left unset, so it is written as the zero time.
OtpURL sampleAccount() {
    OtpURL u;
    u.Type = "totp";
    u.Issuer = "Acme & <Co>";
    u.Account = "user@example.com";
    u.RawSecret = "JBFHX9CSUMMI2IFV";
    u.Algorithm = "SHA1";
    u.Digits = 6;
    u.Totp.Period = 30;
    u.Hotp.Counter = 18446744073709551615ULL;
    u.AT = {"https://auth.example.com", "key", "mobileauth", "uid-1"};
    u.PAT.State = 7;
    return u;
}

// The exact encoding of sampleData(). The counter is a plain unsigned integer, and the unset
// GenTime appears as "0001-01-01T00:00:00Z".
const char* const kSampleJson =
    R"({"Period":60,"Tickets":[{"Type":"totp","Issuer":"Acme \u0026 \u003cCo\u003e","Account":"user@example.com",)"
    R"("RawSecret":"JBSWY3DPEHPK3PXP","Algorithm":"SHA1","Digits":6,"Totp":{"Period":30},)"
    R"("Hotp":{"Counter":18446744073709551615},"AT":{"Address":"https://auth.example.com","Authkey":"key",)"
    R"("TypeAccount":"mobileauth","TokenUID":"uid-1"},"PAT":{"GenTime":"0001-01-01T00:00:00Z","State":7}}]})";

UserData sampleData() {
    UserData d;
    d.Period = 60;
    // Tickets holds shared pointers, so the sample account is copied into a new shared object.
    d.Tickets.push_back(std::make_shared<OtpURL>(sampleAccount()));
    return d;
}

TEST(StoredForm, WritesKeysInFieldOrderCompactly) { EXPECT_EQ(EncodeUserData(sampleData()), kSampleJson); }

TEST(StoredForm, NullWhenNeverHeldEmptyArrayWhenEmptied) {
    UserData d;
    EXPECT_EQ(EncodeUserData(d), R"({"Period":0,"Tickets":null})");
    d.Period = 180;
    d.Tickets.push_back(std::make_shared<OtpURL>());
    // The only ticket is removed, so the list has held an element and is now empty, which is the
    // case that must encode as [] rather than null.
    d.Tickets.erase(0);
    EXPECT_EQ(EncodeUserData(d), R"({"Period":180,"Tickets":[]})");

    auto fromEmpty = DecodeUserData(R"({"Period":0,"Tickets":[]})");
    ASSERT_TRUE(fromEmpty.ok());
    EXPECT_EQ(EncodeUserData(**fromEmpty), R"({"Period":0,"Tickets":[]})");
    auto fromNull = DecodeUserData(R"({"Period":0,"Tickets":null})");
    ASSERT_TRUE(fromNull.ok());
    EXPECT_EQ(EncodeUserData(**fromNull), R"({"Period":0,"Tickets":null})");
}

TEST(StoredForm, ReadsBackWhatItWrites) {
    auto decoded = DecodeUserData(kSampleJson);
    // The decoder's error message is printed if decoding fails.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    ASSERT_TRUE(decoded->has_value());
    const UserData& d = **decoded;
    EXPECT_EQ(d.Period, 60);
    ASSERT_EQ(d.Tickets.size(), 1U);
    // The decoded ticket must compare equal to sampleAccount() field for field, including the
    // top-of-range counter.
    EXPECT_EQ(*d.Tickets[0], sampleAccount());
    EXPECT_EQ(EncodeUserData(d), kSampleJson);
}

TEST(StoredForm, EscapesLikeTheStoredForm) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
        {"quote\" back\\ slash", R"("quote\" back\\ slash")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
        {"кириллица ✓ \xF0\x9F\x94\x91", "\"кириллица ✓ \xF0\x9F\x94\x91\""},
        {"bad\xFF"
         "byte",
         "\"bad\xEF\xBF\xBD"
         "byte\""},
        {"cut\xE2\x80", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong\xC0\xAF", "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {std::string("nul\0", 4), R"("nul\u0000")"},
    };
    for (const auto& c : cases) {
        std::string out;
        global::AppendJSONString(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(StoredForm, GenTimeKeepsOffsetAndFraction) {
    UserData d;
    auto u = std::make_shared<OtpURL>();
    // The 250000000 ns fraction is written as ".25" with trailing zeros dropped, and the 3*3600 s
    // offset as "+03:00". Decoding must give back an equal Time, offset included.
    u->PAT.GenTime = global::Time{1700000000, 250000000, 3 * 3600};
    d.Tickets.push_back(u);
    const std::string json(EncodeUserData(d).view());
    EXPECT_NE(json.find(R"("GenTime":"2023-11-15T01:13:20.25+03:00")"), std::string::npos) << json;
    auto back = DecodeUserData(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ((**back).Tickets[0]->PAT.GenTime, u->PAT.GenTime);
}

TEST(StoredForm, ReadingRules) {
    // Case-insensitive keys, unknown keys ignored, missing keys zero, nulls leave zero, trailing text ignored.
    auto d =
        DecodeUserData(R"({"period":30,"TICKETS":[{"type":"hotp","digits":8,"hotp":{"counter":9223372036854775808},)"
                       R"("at":{"address":"x"},"Extra":[1,2],"Issuer":null}],"Other":{}} trailing garbage)");
    ASSERT_TRUE(d.ok()) << d.error().message();
    const UserData& data = **d;
    EXPECT_EQ(data.Period, 30);
    ASSERT_EQ(data.Tickets.size(), 1U);
    EXPECT_EQ(data.Tickets[0]->Type, "hotp");
    EXPECT_EQ(data.Tickets[0]->Digits, 8);
    // This is 2^63, one past the signed 64-bit maximum, and it still reads into the unsigned
    // counter.
    EXPECT_EQ(data.Tickets[0]->Hotp.Counter, 9223372036854775808ULL);
    EXPECT_EQ(data.Tickets[0]->AT.Address, "x");
    // The ticket has no PAT member, so GenTime keeps its zero value.
    EXPECT_TRUE(data.Tickets[0]->PAT.GenTime.IsZero());
    EXPECT_EQ(data.Tickets[0]->Issuer, "");

    // An exact key wins over a case-insensitive one only by position: later members override.
    auto both = DecodeUserData(R"({"Period":10,"period":20})");
    ASSERT_TRUE(both.ok());
    EXPECT_EQ((**both).Period, 20);

    auto missing = DecodeUserData("{}");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(EncodeUserData(**missing), R"({"Period":0,"Tickets":null})");

    auto null = DecodeUserData("null");
    ASSERT_TRUE(null.ok());
    // A top-level null decodes successfully but holds no UserData.
    EXPECT_FALSE(null->has_value());
}

TEST(StoredForm, RejectsWrongTypes) {
    // A null ticket is refused even though null member values elsewhere just leave zero. So are
    // string or fractional numbers, exponent notation, a counter below 0 or at 2^64, a Period of
    // 2^63, and any top level that is not an object or null.
    for (const char* bad : {
             R"({"Period":"60"})",
             R"({"Period":1.5})",
             R"({"Period":1e2})",
             R"({"Tickets":{}})",
             R"({"Tickets":[1]})",
             R"({"Tickets":[null]})",
             R"({"Tickets":[{"Digits":"6"}]})",
             R"({"Tickets":[{"Hotp":{"Counter":-1}}]})",
             R"({"Tickets":[{"Hotp":{"Counter":18446744073709551616}}]})",
             R"({"Tickets":[{"Totp":[]}]})",
             R"({"Tickets":[{"AT":{"Address":1}}]})",
             R"({"Tickets":[{"PAT":{"GenTime":"yesterday"}}]})",
             R"({"Tickets":[{"PAT":{"GenTime":0}}]})",
             R"({"Tickets":[{"Type":true}]})",
             R"([])",
             R"(42)",
             R"("text")",
             "",
             "{",
             "not json",
             R"({"Period":9223372036854775808})",
         })
        EXPECT_FALSE(DecodeUserData(bad).ok()) << bad;
}

TEST(StoredForm, ReadsStringsLikeTheWriterMeansThem) {
    const struct {
        std::string json;
        std::string issuer;
    } cases[] = {
        {R"({"Tickets":[{"Issuer":"a\u0026b\u003c\/\"\\\n"}]})", "a&b</\"\\\n"},
        {R"({"Tickets":[{"Issuer":"\ud83d\udd11 \u041a"}]})", "\xF0\x9F\x94\x91 \xD0\x9A"},
        {R"({"Tickets":[{"Issuer":"lone \ud83d end"}]})", "lone \xEF\xBF\xBD end"},
        {R"({"Tickets":[{"Issuer":"low \udd11"}]})", "low \xEF\xBF\xBD"},
        {"{\"Tickets\":[{\"Issuer\":\"bad \xFF byte\"}]}", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        auto d = DecodeUserData(c.json);
        ASSERT_TRUE(d.ok()) << c.json << ": " << d.error().message();
        EXPECT_EQ((**d).Tickets[0]->Issuer, c.issuer) << c.json;
    }
}

TEST(StoredForm, RejectsBrokenSyntax) {
    // Nesting 5000 levels deep must be refused with an error.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    for (const std::string& bad : std::initializer_list<std::string>{
             R"({"Period":1,})",
             R"({"Tickets":[{},]})",
             R"({"Period" 1})",
             R"({"Period":01})",
             R"({"Period":-})",
             R"({"Issuer":"unterminated})",
             "{\"Tickets\":[{\"Issuer\":\"tab\there\"}]}",
             R"({"a":[1 2]})",
             R"({"a":tru})",
             R"({"a":"\x"})",
             R"({"a":"\u12G4"})",
             deep,
             R"({"Extra":{"x":[1,{"y":nul}]}})",
         })
        EXPECT_FALSE(DecodeUserData(bad).ok()) << bad.substr(0, 60);
    // Unknown members may hold any valid JSON.
    EXPECT_TRUE(DecodeUserData(R"({"Extra":{"x":[1,-2.5e+3,true,false,null,{"y":"z"}]},"Period":5})").ok());
}

}  // namespace
