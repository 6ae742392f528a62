/*
 * Turns HTTP "Date" headers into an estimate of how far the local clock is from each server's, and
 * keeps per server whether that gap is past the threshold. ParseHTTPDate tries the three date
 * forms through a small Reader, checks that the date exists and that the day name fits it, then
 * converts it to seconds. EstimateOffset sets those seconds against the middle of the request's
 * round trip. ServerClocks::Observe files each estimate under ServerOf(url) and flips the server's
 * off flag under a mutex, with ClockLogLine and DurationText writing the line logged on each flip.
 */
#include "global/servertime.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "global/log.h"

namespace global {
namespace {

using std::chrono::milliseconds;

// Index 0 is Sunday: ParseHTTPDate compares this index with a weekday that counts from Sunday.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March, so a leap day falls at the end of the year. Trace of 1970-01-01:
    // y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12; the parsers only produce that, as a month name's index plus one.
int daysInMonth(int64_t y, int m) {
    constexpr std::array<int, 12> kLength = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kLength[static_cast<size_t>(m - 1)];
}

// Reads the text piece by piece; every step fails once anything did not fit.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool literal(std::string_view word) {
        if (!m_text.starts_with(word)) return false;
        m_text.remove_prefix(word.size());
        return true;
    }
    // Exactly `count` digits.
    bool digits(size_t count, int64_t& out) {
        // On failure `out` may already hold some of the digits; callers then fail as a whole and
        // do not read it.
        if (m_text.size() < count) return false;
        out = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = m_text[i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        m_text.remove_prefix(count);
        return true;
    }
    // Index of the name the text starts with.
    template <size_t N>
    bool name(const std::array<std::string_view, N>& names, int& out) {
        // The first name that matches wins. No name in either table is a prefix of another, so the
        // order of the table does not change the result.
        for (size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                out = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    bool time(int64_t& h, int64_t& m, int64_t& s) {
        return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, s);
    }
    [[nodiscard]] bool done() const { return m_text.empty(); }

private:
    std::string_view m_text;
};

// One Fields is passed to each form in turn. A failed attempt may leave values behind, but the
// form that succeeds sets every field.
struct Fields {
    int weekday = -1;
    int64_t year = 0;
    int month = 0;  // 1..12
    int64_t day = 0;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imfFixdate(std::string_view text, Fields& f) {
    Reader r(text);
    int month = 0;
    // `month` is the index 0..11 of the name; it becomes 1..12 below.
    if (!(r.name(kDays, f.weekday) && r.literal(", ") && r.digits(2, f.day) && r.literal(" ") &&
          r.name(kMonths, month) && r.literal(" ") && r.digits(4, f.year) && r.literal(" ") &&
          r.time(f.hour, f.minute, f.second) && r.literal(" GMT") && r.done()))
        return false;
    f.month = month + 1;
    return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year is taken as the nearest one, 1970 to 2069.
bool rfc850(std::string_view text, Fields& f) {
    Reader r(text);
    int month = 0;
    int64_t year = 0;
    if (!(r.name(kLongDays, f.weekday) && r.literal(", ") && r.digits(2, f.day) && r.literal("-") &&
          r.name(kMonths, month) && r.literal("-") && r.digits(2, year) && r.literal(" ") &&
          r.time(f.hour, f.minute, f.second) && r.literal(" GMT") && r.done()))
        return false;
    f.month = month + 1;
    // "94" gives 1994, "70" gives 1970 and "69" gives 2069.
    f.year = year >= 70 ? 1900 + year : 2000 + year;
    return true;
}

// "Sun Nov  6 08:49:37 1994": the day is padded with a blank.
bool asctime(std::string_view text, Fields& f) {
    Reader r(text);
    int month = 0;
    if (!(r.name(kDays, f.weekday) && r.literal(" ") && r.name(kMonths, month) && r.literal(" "))) return false;
    int64_t tens = 0;
    int64_t ones = 0;
    // "Nov  6" reaches this point as " 6", with one blank left over, and takes the single digit.
    // "Nov 16" takes two digits, so the day is always one or two digits.
    if (r.literal(" ")) {
        if (!r.digits(1, ones)) return false;
    } else if (!(r.digits(1, tens) && r.digits(1, ones))) {
        return false;
    }
    f.day = tens * 10 + ones;
    if (!(r.literal(" ") && r.time(f.hour, f.minute, f.second) && r.literal(" ") && r.digits(4, f.year) && r.done()))
        return false;
    f.month = month + 1;
    return true;
}

void lowerAscii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

// Trace of "Sun, 06 Nov 1994 08:49:37 GMT": days = 9075, and 9075*86400 + 8*3600 + 49*60 + 37 =
// 784111777. The weekday is ((9075 % 7) + 11) % 7 = 0, which is Sunday, so it is accepted.
Result<int64_t> ParseHTTPDate(std::string_view value) {
    // Blanks around a header value are not part of it.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
        value.remove_suffix(1);
    }
    const Error unusable("the server's date \"" + LogText(value, 64) + "\" is not an HTTP date");
    Fields f;
    // The forms are tried in the order imfFixdate, rfc850, asctime. They differ at the first
    // separator, so at most one of them can match.
    if (!imfFixdate(value, f) && !rfc850(value, f) && !asctime(value, f)) return unusable;
    // A leap second (60) is taken as the last one of its minute.
    if (f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 60) {
        return unusable;
    }
    // At this point the year is 0..9999, the month is 1..12 and the day exists, so daysFromCivil
    // gets a real date. Years before 1970 give negative days.
    const int64_t days = daysFromCivil(f.year, f.month, f.day);
    // 1970-01-01 was a Thursday.
    const int64_t weekday = ((days % 7) + 7 + 4) % 7;
    // The `+ 7` keeps the remainder non-negative for days before 1970: days = -1 gives 3,
    // Wednesday.
    if (weekday != f.weekday) return unusable;
    // A second of 60 counts as 59, so 23:59:60 does not roll over into the next day.
    return days * 86400 + f.hour * 3600 + f.minute * 60 + std::min<int64_t>(f.second, 59);
}

std::string ServerOf(std::string_view url) {
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(url.substr(0, colon));
    lowerAscii(scheme);
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host(authority);
    lowerAscii(host);
    // The scheme's own port names the same server as no port.
    const size_t portAt = host.rfind(':');
    // A ":" found before a "]" lies inside an IPv6 literal such as "[::1]" and is not a port.
    // "[::1]:80" still has its port checked.
    if (portAt != std::string::npos && host.find(']', portAt) == std::string::npos) {
        const std::string_view port = std::string_view(host).substr(portAt + 1);
        // A trailing ":" with no digits is dropped like a default port.
        if (port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443")) {
            host.resize(portAt);
        }
    }
    if (host.empty()) return {};
    return scheme + "://" + host;
}

std::optional<ClockOffset> EstimateOffset(const ReplyTime& reply) {
    // A negative round trip cannot be timed and gives no estimate.
    if (reply.date.empty() || reply.roundTrip.count() < 0) return std::nullopt;
    const auto date = ParseHTTPDate(reply.date);
    if (!date) return std::nullopt;
    using std::chrono::duration_cast;
    // Trace with a round trip of 400 ms that ended at local time T, and a header naming second S:
    // middle = T - 200 ms, serverMiddle = S + 500 ms, offset = serverMiddle - middle, uncertainty
    // = 200 + 1000 = 1200 ms.
    const auto halfTrip = reply.roundTrip / 2;
    const auto middle = reply.received - duration_cast<std::chrono::system_clock::duration>(halfTrip);
    const auto serverMiddle = std::chrono::system_clock::time_point(std::chrono::seconds(*date)) + milliseconds(500);
    ClockOffset out;
    out.offset = duration_cast<milliseconds>(serverMiddle - middle);
    out.uncertainty = duration_cast<milliseconds>(halfTrip) + milliseconds(1000);
    out.plainHttp = ServerOf(reply.url).starts_with("http://");
    return out;
}

// Only the size is shown, with no sign; ClockLogLine adds "behind" or "ahead of" itself.
std::string DurationText(int64_t seconds, const std::array<std::string, 4>& units) {
    constexpr std::array<int64_t, 4> kSizes = {86400, 3600, 60, 1};
    // Beyond every real offset; keeps the sums below in range.
    constexpr int64_t kMost = int64_t{1} << 50;
    // Negates in unsigned arithmetic, so INT64_MIN gives its size without overflow.
    const uint64_t size = seconds < 0 ? uint64_t{0} - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    seconds = static_cast<int64_t>(std::min<uint64_t>(size, kMost));
    std::string out;
    int shown = 0;
    // Trace of 130: days and hours are 0 and skipped, minutes give "2 min", seconds give "2 min 10
    // s". Trace of 3605: "1 h", then minutes are 0 but still counted as the second unit, so the 5
    // s are not shown.
    for (size_t i = 0; i < kSizes.size() && shown < 2; ++i) {
        const int64_t n = seconds / kSizes[i];
        seconds %= kSizes[i];
        // The two largest units, counted from the first that is not zero.
        if (n == 0 && shown == 0) continue;
        ++shown;
        if (n == 0) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(n) + ' ' + units[i];
    }
    if (out.empty()) out = "0 " + units[3];
    return out;
}

// Trace with a threshold of 15 s: offset 17 s ± 1.2 s gives 15.8 s past it, so off; offset 14.5 s
// ± 1.2 s reaches 15.7 s, so it stays off; offset 13 s ± 1.2 s gives 14.2 s, so it is back. The
// state changes only when the whole doubt band lies on one side of the threshold.
bool ServerClocks::Observe(const ReplyTime& reply) {
    const auto estimate = EstimateOffset(reply);
    if (!estimate || estimate->uncertainty > kMaxClockUncertainty) return false;
    const std::string server = ServerOf(reply.url);
    if (server.empty()) return false;
    const auto size = std::chrono::abs(estimate->offset);
    bool changed = false;
    State now;
    {
        std::lock_guard guard(m_mutex);
        // operator[] creates the server's entry on its first usable reply; Server() relies on
        // that.
        State& state = m_servers[server];
        state.estimate = *estimate;
        if (!state.off && size - estimate->uncertainty > m_threshold) {
            state.off = true;
            changed = true;
        } else if (state.off && size + estimate->uncertainty <= m_threshold) {
            state.off = false;
            changed = true;
        }
        // A copy taken under the lock, so the log line below is built without holding it.
        now = state;
    }
    // The log and the listener run outside the lock, so a listener may call Server() or WorstOff()
    // without deadlock. The listener runs on every usable reply, even when nothing changed.
    if (changed) Log(ClockLogLine(server, now, m_threshold));
    if (m_listener) m_listener();
    return changed;
}

std::optional<ServerClocks::State> ServerClocks::Server(std::string_view address) const {
    // The address is normalised in the same way as in Observe, so any URL of the server finds its
    // entry.
    const std::string server = ServerOf(address);
    std::lock_guard guard(m_mutex);
    const auto it = m_servers.find(server);
    if (it == m_servers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::pair<std::string, ClockOffset>> ServerClocks::WorstOff() const {
    std::lock_guard guard(m_mutex);
    std::optional<std::pair<std::string, ClockOffset>> worst;
    for (const auto& [server, state] : m_servers) {
        if (!state.off) continue;
        // A strict ">" keeps the first of equal offsets, which is the lowest server name in the
        // map's order.
        if (!worst || std::chrono::abs(state.estimate.offset) > std::chrono::abs(worst->second.offset))
            worst = std::make_pair(server, state.estimate);
    }
    return worst;
}

std::string ClockLogLine(const std::string& server, const ServerClocks::State& state, milliseconds threshold) {
    const ClockOffset& e = state.estimate;
    const std::array<std::string, 4> units = {"d", "h", "min", "s"};
    // A positive offset means the server is ahead, so the local clock is behind.
    const int64_t whole = std::chrono::round<std::chrono::seconds>(e.offset).count();
    // Tenths are cut, not rounded: 1250 ms shows as "±1.2 s".
    const std::string doubt = "±" + std::to_string(e.uncertainty.count() / 1000) + "." +
                              std::to_string(e.uncertainty.count() % 1000 / 100) + " s";
    const std::string plain = e.plainHttp ? ", learnt over plain http" : "";
    if (state.off) {
        return "the computer's clock is " + DurationText(whole, units) + (whole > 0 ? " behind" : " ahead of") +
               " the server " + server + " (" + doubt + plain + "): codes may be refused";
    }
    return "the computer's clock agrees with the server " + server + " again within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(threshold).count()) + " s (" +
           DurationText(whole, units) + ", " + doubt + plain + ")";
}

}  // namespace global
