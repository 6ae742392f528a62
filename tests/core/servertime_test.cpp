// The server's clock from a reply's "Date": reading the header, the offset of the local clock
// with its doubt, the state kept per server and what a burst of login requests has before it.
#include "global/servertime.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "global/loginburst.h"

namespace {

using namespace std::chrono_literals;
using global::ClockOffset;
using global::ReplyTime;
using global::ServerClocks;
using Clock = std::chrono::system_clock;

constexpr int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// The three accepted forms are the fixed form, the form with a full day name and a two-digit year,
// and the asctime form with a space-padded day. Leading spaces and a trailing space or "\r" are
// trimmed, but a trailing "\n" is refused. Month, day and zone names are case-sensitive. The day
// name must fit the date, and every field must be in range. A seconds value of 60 is read as 59,
// while 61 is refused.
TEST(HttpDate, ReadsTheThreeFormsAndRefusesTheRest) {
    struct Case {
        const char* value;
        std::optional<int64_t> want;  // nullopt: unusable
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
        {"Sun Nov  6 08:49:37 1994", k1994},
        {"  Sun, 06 Nov 1994 08:49:37 GMT \r", k1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Wednesday, 01-Jan-25 00:00:00 GMT", 1735689600},  // two-digit years below 70 are 20xx
        {"Thu Jan  1 00:00:60 1970", 59},                   // a leap second is its minute's last
        {"Sat Dec 31 23:59:59 2016", 1483228799},
        // malformed
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"1700000000", std::nullopt},
        {"2023-11-14T22:13:20Z", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
        {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT junk", std::nullopt},
        {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
        {"Sun 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // the day name does not fit the date
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Thu, 29 Feb 2001 00:00:00 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT+03:00", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37.5 GMT", std::nullopt},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT\n", std::nullopt},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"Sun, \xd0\x92\xd1\x81 Nov 1994 08:49:37 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = global::ParseHTTPDate(c.value);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.value << ": " << got.error().message();
            EXPECT_EQ(*got, *c.want) << c.value;
        } else {
            // On a wrong success, the value it was read as is printed.
            ASSERT_FALSE(got.ok()) << c.value << " read as " << *got;
            EXPECT_NE(got.error().message().find("is not an HTTP date"), std::string::npos);
        }
    }
}

// ServerOf lowercases the scheme and host and drops a port only when it is the default for the
// scheme (443 for https, 80 for http). It also drops userinfo, path, query and fragment, and keeps
// the brackets of an IPv6 host. Input with no scheme or no host gives "".
TEST(HttpDate, ServerOfAUrl) {
    struct Case {
        const char* url;
        const char* want;
    } cases[] = {
        {"https://auth.example.com", "https://auth.example.com"},
        {"HTTPS://Auth.Example.com:443/api/updateTokens?x=1#y", "https://auth.example.com"},
        {"http://127.0.0.1:8080/register", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:80", "http://127.0.0.1"},
        {"https://host:80", "https://host:80"},
        {"https://user:pw@host/x", "https://host"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"http://[::1]/x", "http://[::1]"},
        {"no scheme", ""},
        {"https:///path", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(global::ServerOf(c.url), c.want) << c.url;
}

// A reply whose headers came `trip` after it was sent, at local time `received`, stamped `date`.
ReplyTime reply(int64_t dateSeconds, Clock::time_point received, std::chrono::milliseconds trip,
                std::string url = "https://auth.example.com/updateTokens") {
    // The date is formatted in the fixed form from gmtime_r, so each expected offset is checked
    // against the parser instead of being produced by it.
    ReplyTime r;
    r.url = std::move(url);
    // Written out by hand so the test does not lean on the parser it checks.
    const std::time_t t = dateSeconds;
    std::tm utc{};
    gmtime_r(&t, &utc);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // A negative dateSeconds leaves date unset. The -1 cases use this for a reply with no Date
    // header.
    if (dateSeconds >= 0) r.date = text;
    r.received = received;
    r.roundTrip = trip;
    return r;
}

Clock::time_point at(int64_t seconds, int64_t millis = 0) {
    return Clock::time_point(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

// The server's second [T, T+1) is taken at T+0.5 and compared with the round trip's middle,
// received − trip/2. The cases fit an uncertainty of 1 s plus half the round trip. For "in step",
// received T+0.6 less 100 ms is T+0.5, so the offset is 0 with 1,100 ms of doubt. For "slow round
// trip", T+3.5 less 3 s is T+0.5, with a doubt of 1 + 3 = 4 s. An http URL sets plainHttp.
TEST(ClockOffsetEstimate, MiddleOfTheRoundTripAgainstTheMiddleOfTheDatesSecond) {
    constexpr int64_t kT = 1'700'000'000;
    struct Case {
        const char* name;
        ReplyTime reply;
        std::optional<ClockOffset> want;
    } cases[] = {
        // The header's second [T, T+1) against the round trip's middle T+0.5: no offset.
        {"in step", reply(kT, at(kT, 600), 200ms), ClockOffset{0ms, 1100ms, false}},
        {"server a step ahead", reply(kT + 30, at(kT, 500), 0ms), ClockOffset{30000ms, 1000ms, false}},
        {"server ten minutes behind", reply(kT - 600, at(kT, 500), 0ms), ClockOffset{-600000ms, 1000ms, false}},
        {"server a day ahead", reply(kT + 86400, at(kT, 500), 0ms), ClockOffset{86400000ms, 1000ms, false}},
        {"slow round trip", reply(kT, at(kT, 3500), 6000ms), ClockOffset{0ms, 4000ms, false}},
        {"plain http", reply(kT + 20, at(kT, 500), 0ms, "http://127.0.0.1:9/x"), ClockOffset{20000ms, 1000ms, true}},
        {"no date", reply(-1, at(kT), 10ms), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = global::EstimateOffset(c.reply);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->offset, c.want->offset) << c.name;
        EXPECT_EQ(got->uncertainty, c.want->uncertainty) << c.name;
        EXPECT_EQ(got->plainHttp, c.want->plainHttp) << c.name;
    }
    // A header with trailing text is refused by the parser, so no estimate is made from it.
    ReplyTime bad = reply(kT, at(kT), 10ms);
    bad.date = "Sun, 06 Nov 1994 08:49:37 GMT junk";
    EXPECT_FALSE(global::EstimateOffset(bad));
}

// The sign is dropped. At most the two largest units are kept, starting at the largest non-zero
// one, and a zero second unit is left out. So 3,725 s is "1 h 2 min", with the 5 s lost, and
// 86,459 s is "1 d", because its hours are 0.
TEST(ClockOffsetEstimate, DurationKeepsTheTwoLargestUnits) {
    const std::array<std::string, 4> units = {"d", "h", "min", "s"};
    struct Case {
        int64_t seconds;
        const char* want;
    } cases[] = {
        {0, "0 s"},
        {20, "20 s"},
        {-20, "20 s"},
        {60, "1 min"},
        {130, "2 min 10 s"},
        {600, "10 min"},
        {3600, "1 h"},
        {3725, "1 h 2 min"},
        {86400, "1 d"},
        {90061, "1 d 1 h"},
        {86400 + 59, "1 d"},
        {-86400, "1 d"},
        {86400 * 400, "400 d"},
        {INT64_MIN, "13031248921 d 18 h"},
    };
    for (const auto& c : cases) EXPECT_EQ(global::DurationText(c.seconds, units), c.want) << c.seconds;
}

// Here an offset below −15 s or above +15 s means the two clocks disagree. A reply marks the
// server off only when that holds even after moving the offset its full doubt towards zero. It
// clears only when the offset plus its doubt is within 15 s, and in between the state is kept. 16
// s less 1 s of doubt is 15 s, not beyond. 14.5 s plus 1 s is 15.5 s, not within. A 9 s round trip
// gives 5.5 s of doubt, and such a reply is not used.
TEST(ServerClocks, WarnsWhenSurelyOffAndClearsWhenSurelyWithin) {
    constexpr int64_t kT = 1'700'000'000;
    ServerClocks clocks;  // 15 s
    int heard = 0;
    clocks.SetListener([&] { ++heard; });
    const std::string server = "https://auth.example.com";
    struct Step {
        const char* name;
        ReplyTime reply;
        bool changed;
        bool off;
    } steps[] = {
        {"in step", reply(kT, at(kT, 500), 0ms), false, false},
        {"15 s: not beyond", reply(kT + 15, at(kT, 500), 0ms), false, false},
        {"16 s less its doubt is not beyond", reply(kT + 16, at(kT, 500), 0ms), false, false},
        {"20 s", reply(kT + 20, at(kT, 500), 0ms), true, true},
        {"too doubtful to count", reply(kT, at(kT, 500), 9000ms), false, true},
        {"14.5 s plus its doubt is not within", reply(kT + 14, at(kT, 0), 0ms), false, true},
        {"a day the other way", reply(kT - 86400, at(kT, 500), 0ms), false, true},
        {"13 s", reply(kT + 13, at(kT, 500), 0ms), true, false},
        {"no date changes nothing", reply(-1, at(kT + 600), 0ms), false, false},
        {"ten minutes ahead of the server", reply(kT - 600, at(kT, 500), 0ms), true, true},
    };
    int usable = 0;
    for (const auto& s : steps) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(clocks.Observe(s.reply), s.changed) << s.name;
        const std::string log = testing::internal::GetCapturedStderr();
        // Exactly one log line is written for each change of state, and none otherwise. A flip
        // from ahead to behind while already off counts as no change.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), s.changed ? 1 : 0) << s.name << ": " << log;
        ASSERT_TRUE(clocks.Server(server)) << s.name;
        EXPECT_EQ(clocks.Server(server)->off, s.off) << s.name;
        EXPECT_EQ(clocks.WorstOff().has_value(), s.off) << s.name;
        // The listener fires on every reply whose estimate has at most 5 s of doubt, whether or
        // not the state changed. That is why heard is compared with this count rather than with
        // the changes.
        if (global::EstimateOffset(s.reply) && global::EstimateOffset(s.reply)->uncertainty <= 5000ms) ++usable;
    }
    EXPECT_EQ(heard, usable);
    // The same server whatever path or case its URL has; another server is its own.
    EXPECT_TRUE(clocks.Server("HTTPS://auth.example.com:443/register")->off);
    EXPECT_FALSE(clocks.Server("https://other.example.com"));
    EXPECT_EQ(clocks.WorstOff()->first, server);
    EXPECT_EQ(clocks.WorstOff()->second.offset, -600000ms);
}

// Server a is 130 s ahead and logs "2 min 10 s behind", with the plain-http note. Server b is a
// day behind and logs "1 d ahead". Server c at 5 s stays within and logs nothing. Then a comes
// back in step and logs the agreement line. That makes three lines in all, and b remains the only
// server off.
TEST(ServerClocks, WorstOfSeveralAndTheLogLines) {
    constexpr int64_t kT = 1'700'000'000;
    ServerClocks clocks;
    testing::internal::CaptureStderr();
    (void)clocks.Observe(reply(kT + 130, at(kT, 500), 0ms, "http://a.example/updateTokens"));
    (void)clocks.Observe(reply(kT - 86400, at(kT, 500), 0ms, "https://b.example/acceptToken"));
    (void)clocks.Observe(reply(kT + 5, at(kT, 500), 0ms, "https://c.example/register"));
    (void)clocks.Observe(reply(kT, at(kT, 500), 0ms, "http://a.example/updateTokens"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the computer's clock is 2 min 10 s behind the server http://a.example (±1.0 s, learnt over "
                       "plain http): codes may be refused"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the computer's clock is 1 d ahead of the server https://b.example (±1.0 s): codes may be "
                       "refused"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the computer's clock agrees with the server http://a.example again within 15 s (0 s, ±1.0 s, "
                       "learnt over plain http)"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_EQ(clocks.WorstOff()->first, "https://b.example");
    EXPECT_FALSE(clocks.Server("https://c.example")->off);
}

// The cases fit these rules. "before" counts the account's earlier requests that have ended and
// arrived within a window of more than 151 s but less than 181 s. A session shown again while
// still open is the same request and is not counted against itself. span runs from the oldest
// counted arrival to now, so at 181 s the count is s2, s3 and s4, and the span is 181 − 30 = 151
// s. burst() holds from the third request on.
TEST(LoginBurst, TheThirdWithinTheWindowIsABurst) {
    using global::LoginBurst;
    const auto t0 = at(1'700'000'000);
    struct Step {
        const char* name;
        const char* account;
        const char* session;
        std::chrono::seconds arrives;  // after t0
        bool endsBefore = true;        // ended before the next step arrives
        size_t before;
        std::chrono::seconds span;
    } steps[] = {
        {"first", "a", "s1", 0s, true, 0, 0s},
        {"second", "a", "s2", 30s, true, 1, 30s},
        {"third", "a", "s3", 60s, true, 2, 60s},
        {"fourth", "a", "s4", 90s, false, 3, 90s},
        {"another account counts alone", "b", "s9", 95s, true, 0, 0s},
        // s4 is still open when shown again (after a lock): the same request, counted once.
        {"the same session again", "a", "s4", 100s, true, 3, 100s},
        {"the first has left the window", "a", "s5", 181s, true, 3, 151s},
        {"long after", "a", "s6", 600s, true, 0, 0s},
    };
    LoginBurst burst;
    for (const auto& s : steps) {
        const auto seen = burst.Arrived(s.account, s.session, t0 + s.arrives);
        EXPECT_EQ(seen.before, s.before) << s.name;
        EXPECT_EQ(seen.span, std::chrono::milliseconds(s.span)) << s.name;
        EXPECT_EQ(seen.burst(), s.before >= 2) << s.name;
        EXPECT_EQ(seen.ordinal(), s.before + 1) << s.name;
        if (s.endsBefore) burst.Ended(s.account, s.session);
    }
    // A request still open does not count for the next one.
    LoginBurst open;
    (void)open.Arrived("a", "x1", t0);
    open.Ended("a", "x1");
    (void)open.Arrived("a", "x2", t0 + 10s);
    // Only x1 has ended, so x2, still open, is left out and x3 sees one request before it.
    EXPECT_EQ(open.Arrived("a", "x3", t0 + 20s).before, 1U);
}

}  // namespace
