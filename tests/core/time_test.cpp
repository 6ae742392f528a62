/*
 * Checks RFC 3339 output and input for global::Time: each value must format to the expected text,
 * and parsing that text must give back an equal Time, offset and nanoseconds included.
 */
#include "global/time.h"

#include <gtest/gtest.h>

namespace {

TEST(Rfc3339, FormatsAndParsesBackExactly) {
    struct Case {
        global::Time t;
        const char* text;
    };
    // Fields are Unix seconds, nanoseconds and offset seconds. 1700000000 at +3 h reads 01:13:20
    // the next day, the same instant as 22:13:20Z. Trailing zeros of the fraction are dropped, so
    // 500000000 ns gives .5.
    const Case cases[] = {
        {global::Time{}, "0001-01-01T00:00:00Z"},
        {global::Time::FromUnixUTC(0), "1970-01-01T00:00:00Z"},
        {global::Time{1700000000, 0, 3 * 3600}, "2023-11-15T01:13:20+03:00"},
        {global::Time{1700000000, 500000000, -(5 * 3600 + 30 * 60)}, "2023-11-14T16:43:20.5-05:30"},
        {global::Time{1700000000, 123456789, 0}, "2023-11-14T22:13:20.123456789Z"},
        {global::Time{951782400, 1000, 0}, "2000-02-29T00:00:00.000001Z"},
        {global::Time{253402300799, 0, 0}, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(global::FormatRFC3339Nano(c.t), c.text);
        auto parsed = global::ParseRFC3339(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(*parsed, c.t) << c.text;
    }
    EXPECT_TRUE(global::Time{}.IsZero());
}

// +00:00 parses to the same value as Z, so it formats back as Z.
TEST(Rfc3339, ZeroOffsetIsWrittenAsZ) {
    auto parsed = global::ParseRFC3339("2023-11-14T22:13:20+00:00");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(global::FormatRFC3339Nano(*parsed), "2023-11-14T22:13:20Z");
}

// Rejected: a missing time or offset, a space or lower-case separator, an impossible date or clock
// value, an empty fraction, an offset with no colon, trailing text and the basic format.
TEST(Rfc3339, RejectsMalformedText) {
    for (const char* bad :
         {"", "2023-11-14", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20", "2023-13-01T00:00:00Z",
          "2023-02-29T00:00:00Z", "2023-11-14T24:00:00Z", "2023-11-14T22:13:60Z", "2023-11-14T22:13:20.Z",
          "2023-11-14T22:13:20+0300", "2023-11-14T22:13:20Zjunk", "20231114T221320Z", "2023-11-14t22:13:20z"})
        EXPECT_FALSE(global::ParseRFC3339(bad).ok()) << bad;
}

}  // namespace
