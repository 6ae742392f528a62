/*
 * Checks the global text helpers against fixed tables of input and expected output: quoting for
 * error texts, Unicode case mapping, white-space trimming, percent-unescaping of paths and strict
 * decimal parsing. Each failing expectation prints its input, so the bad row can be found.
 */
#include "global/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesLikeTheErrorTextsNeed) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"\xff\xfe", R"("\xff\xfe")"},
        {"\xc3", R"("\xc3")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
        {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
        {"Привет ß €", "\"Привет ß €\""},
        {"\xc2\x85", R"("\u0085")"},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xe2\x80\x8b", R"("\u200b")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"\xef\xbb\xbf", R"("\ufeff")"},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"%zz", R"("%zz")"},
    };
    for (const auto& c : cases) EXPECT_EQ(global::Quote(c.in), c.out) << c.in;
}

// Only one-to-one mappings apply: ß has no single upper-case letter and stays, while ǆ maps to Ǆ.
TEST(CaseMapping, SimpleUnicodeMappings) {
    EXPECT_EQ(global::ToUpper("jbswy3dp"), "JBSWY3DP");
    EXPECT_EQ(global::ToUpper("sha-256"), "SHA-256");
    EXPECT_EQ(global::ToUpper("ключ ǆ ß ı"), "КЛЮЧ Ǆ ß I");
    EXPECT_EQ(global::ToLower("TOTP"), "totp");
    EXPECT_EQ(global::ToLower("ТОТП Ǆ İ"), "тотп ǆ i");
    // Plain ASCII keeps stray bytes; anything else turns them into U+FFFD.
    EXPECT_EQ(global::ToUpper("a\xff"), "A\xef\xbf\xbd");
    EXPECT_EQ(global::ToUpper("\x80"), "\xef\xbf\xbd");
    // A NUL byte is ASCII, so it is kept and the length stays three.
    EXPECT_EQ(global::ToUpper(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(TrimSpace, UnicodeWhiteSpace) {
    // Unicode white space is stripped from both ends, not only ASCII white space; blanks inside
    // the text stay.
    EXPECT_EQ(global::TrimSpace(" \t\n\v\f\r a b \r\n"), "a b");
    EXPECT_EQ(global::TrimSpace("\xc2\xa0\xe2\x80\x83x\xe3\x80\x80\xc2\x85"), "x");
    EXPECT_EQ(global::TrimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero width space is not white space
    EXPECT_EQ(global::TrimSpace("   "), "");
    EXPECT_EQ(global::TrimSpace("\xa0x\xa0"), "\xa0x\xa0");  // a stray byte is not a blank
}

// A plus sign is left as it is. Errors quote the escape as far as it was read: a trailing % alone,
// %4 when the text ends, %4g when the second character is not hex. Bytes in that quote are escaped
// as Quote does.
TEST(PathUnescape, Escapes) {
    struct Case {
        std::string in;
        std::string out;
        std::string error;
    };
    const Case cases[] = {
        {"a%20b+c", "a b+c", ""},
        {"%41%4a%4A", "AJJ", ""},
        {"%00", std::string(1, '\0'), ""},
        {"%zz", "", R"(invalid URL escape "%zz")"},
        {"ab%", "", R"(invalid URL escape "%")"},
        {"ab%4", "", R"(invalid URL escape "%4")"},
        {"%4g12", "", R"(invalid URL escape "%4g")"},
        {"ok%20%", "", R"(invalid URL escape "%")"},
        {"%\xff\xfe", "", R"(invalid URL escape "%\xff\xfe")"},
        {"%\n1", "", R"(invalid URL escape "%\n1")"},
    };
    for (const auto& c : cases) {
        auto got = global::PathUnescape(c.in);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << c.in;
            EXPECT_EQ(*got, c.out);
        } else {
            ASSERT_FALSE(got.ok()) << c.in;
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
}

// Only ASCII digits are accepted, and leading zeros are allowed. 18446744073709551615 is the
// largest value, and one more overflows; signs, blanks, separators, prefixes and exponents fail.
TEST(ParseUint, DecimalOnly) {
    EXPECT_EQ(global::ParseUint("0"), 0U);
    EXPECT_EQ(global::ParseUint("007"), 7U);
    EXPECT_EQ(global::ParseUint("18446744073709551615"), UINT64_MAX);
    for (const char* bad :
         {"", "18446744073709551616", "99999999999999999999", "-1", "+1", " 1", "1 ", "1_000", "0x10", "1e3", "١"})
        EXPECT_FALSE(global::ParseUint(bad).has_value()) << bad;
}

}  // namespace
