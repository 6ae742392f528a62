/*
 * Checks the base32 and base64 codecs against the RFC 4648 vectors, encoding each plain text and
 * decoding it back. It also checks malformed input, and base64 in its standard and url alphabets,
 * padded or raw.
 */
#include "global/encoding.h"

#include <gtest/gtest.h>

namespace {

using global::Base64Alphabet;
using global::Base64Padding;

// RFC 4648 section 10.
const std::pair<const char*, const char*> kBase32Vectors[] = {
    {"", ""},
    {"f", "MY======"},
    {"fo", "MZXQ===="},
    {"foo", "MZXW6==="},
    {"foob", "MZXW6YQ="},
    {"fooba", "MZXW6YTB"},
    {"foobar", "MZXW6YTBOI======"},
};
// The RFC's base64 vectors, from the same section as the base32 ones.
const std::pair<const char*, const char*> kBase64Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base32, RfcVectorsRoundTrip) {
    for (auto [plain, encoded] : kBase32Vectors) {
        EXPECT_EQ(global::Base32Encode(plain), encoded);
        auto decoded = global::Base32Decode(encoded);
        ASSERT_TRUE(decoded.ok()) << encoded;
        EXPECT_EQ(*decoded, plain);
    }
}

TEST(Base32, SkipsLineBreaks) {
    // CR and LF between groups are skipped, and a trailing newline after the padding is accepted.
    auto decoded = global::Base32Decode("MZXW\r\n6YTB\nOI======\n");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, "foobar");
}

TEST(Base32, RejectsMalformedText) {
    // Rejected cases: seven characters, lowercase letters, the digit 1 outside the alphabet,
    // padding counts that no input length produces, data after a padded group, a whole group of
    // padding, and padding in the middle.
    for (const char* bad : {"MZXW6YT", "mzxw6ytb", "MZXW6YT1", "MY=====", "M=======", "MZX=====", "MZXW6Y==",
                            "MY======MZXW6YTB", "MZXW6YTB========", "MZ=W6YTB"}) {
        auto decoded = global::Base32Decode(bad);
        EXPECT_FALSE(decoded.ok()) << bad;
        // error() is read only after a failure; on an unexpected success the check above already
        // reports it.
        if (!decoded.ok()) {
            EXPECT_NE(decoded.error().message().find("illegal base32 data at input byte"), std::string::npos);
        }
    }
}

TEST(Base64, RfcVectorsRoundTrip) {
    for (auto [plain, encoded] : kBase64Vectors) {
        EXPECT_EQ(global::Base64Encode(plain), encoded);
        auto decoded = global::Base64Decode(encoded);
        ASSERT_TRUE(decoded.ok()) << encoded;
        EXPECT_EQ(*decoded, plain);
    }
}

TEST(Base64, UrlAlphabetAndRawForm) {
    // The bytes 0xfb 0xff 0xbf split into the sextets 62, 63, 62, 63, the two values whose
    // characters differ between the alphabets.
    const std::string bytes("\xfb\xff\xbf", 3);
    EXPECT_EQ(global::Base64Encode(bytes), "+/+/");
    EXPECT_EQ(global::Base64Encode(bytes, Base64Alphabet::url), "-_-_");
    EXPECT_EQ(global::Base64Encode("f", Base64Alphabet::url, Base64Padding::raw), "Zg");
    // Raw form decodes three characters without padding.
    auto raw = global::Base64Decode("Zm8", Base64Alphabet::url, Base64Padding::raw);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(*raw, "fo");
    auto url = global::Base64Decode("-_-_", Base64Alphabet::url);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(*url, bytes);
}

TEST(Base64, RejectsMalformedText) {
    const struct {
        const char* text;
        Base64Alphabet alphabet;
        Base64Padding padding;
    } cases[] = {
        {"Zg=", Base64Alphabet::standard, Base64Padding::padded},
        {"Zg", Base64Alphabet::standard, Base64Padding::padded},
        {"Z===", Base64Alphabet::standard, Base64Padding::padded},
        {"Zg==Zg==", Base64Alphabet::standard, Base64Padding::padded},
        {"-_-_", Base64Alphabet::standard, Base64Padding::padded},
        {"+/+/", Base64Alphabet::url, Base64Padding::padded},
        {"Zg==", Base64Alphabet::url, Base64Padding::raw},
        {"Z", Base64Alphabet::url, Base64Padding::raw},
        {"Zm9v====", Base64Alphabet::standard, Base64Padding::padded},
    };
    // Each case breaks one rule: a wrong or missing padding count, data after padding, characters
    // of the other alphabet, padding given in raw form, or a lone character.
    for (const auto& c : cases) EXPECT_FALSE(global::Base64Decode(c.text, c.alphabet, c.padding).ok()) << c.text;
}

}  // namespace
