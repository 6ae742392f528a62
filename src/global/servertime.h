#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "global/error.h"

// The organisation's server judges every code by its own clock. Each reply's HTTP "Date" tells
// that clock to the second; comparing it with the local clock at the middle of the round trip
// shows a local clock that is off before its codes start to be refused. Codes themselves are
// always computed from the local clock.
namespace global {

// Beyond this the local clock is called off. Codes are 30-second steps and servers commonly
// accept one step either way; a code read at the end of its step and typed within the usual
// 15 seconds then still lands inside that window as long as the clock is off by no more than
// half a step. Past it codes start to be refused now and then; below it a warning would be noise.
inline constexpr std::chrono::seconds kClockThreshold{15};
// Replies whose round trip leaves more doubt than this say too little to judge by the threshold.
inline constexpr std::chrono::milliseconds kMaxClockUncertainty{5000};

// Seconds since 1970 UTC named by an HTTP "Date" value: the preferred form
// "Sun, 06 Nov 1994 08:49:37 GMT" or the two obsolete ones a recipient must still accept,
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". Anything else, a date
// that does not exist, or a day name that does not fit the date, is an error.
[[nodiscard]] Result<int64_t> ParseHTTPDate(std::string_view value);

// The server a URL names, as the clocks are kept: scheme and host in lower case with a port
// other than the scheme's own, without user name, path, query or fragment
// ("HTTPS://Auth.Example.com:443/api" -> "https://auth.example.com"). Empty when it has none.
[[nodiscard]] std::string ServerOf(std::string_view url);

// What one reply tells about the server's clock.
struct ReplyTime {
    std::string url;                                 // the URL that answered (after redirects)
    std::string date;                                // its "Date" header as sent; empty without one
    std::chrono::system_clock::time_point received;  // local clock when the reply's headers had come
    std::chrono::nanoseconds roundTrip{0};           // from sending the request to those headers
};

// The server's clock minus the local one: positive when the local clock is behind.
struct ClockOffset {
    std::chrono::milliseconds offset{0};
    std::chrono::milliseconds uncertainty{0};  // the true offset lies within offset ± uncertainty
    bool plainHttp = false;                    // learnt over plain http, which anyone on the way may alter
};

// The offset a reply shows, or nothing when its "Date" is missing or unusable. The header was
// written somewhere within the round trip and names the second it was written in: the estimate
// compares its middle with the middle of the round trip, and its doubt is half the round trip
// plus the header's whole second (a server may round its clock to the second rather than cut it).
[[nodiscard]] std::optional<ClockOffset> EstimateOffset(const ReplyTime& reply);

// "2 min 10 s" in English: the largest two units of a whole number of seconds, of days (d),
// hours (h), minutes (min) and seconds (s); units that are zero are left out, "0 s" for none.
// `units` gives the four unit names in that order.
[[nodiscard]] std::string DurationText(int64_t seconds, const std::array<std::string, 4>& units);

// The offset of the local clock per server, kept for the run. Safe to use from any thread.
//
// A server's clock is called off once an estimate says it surely differs by more than the
// threshold (offset less its doubt beyond it), and called right again once an estimate says it
// surely lies within (offset plus its doubt inside it): a round trip that varies does not make
// the warning come and go. Each change is logged in one line.
class ServerClocks {
public:
    explicit ServerClocks(std::chrono::milliseconds threshold = kClockThreshold) : m_threshold(threshold) {}

    struct State {
        ClockOffset estimate;  // the latest usable one
        bool off = false;
    };

    // Takes in one reply. A reply without a usable "Date", or one that leaves too much doubt,
    // changes nothing. True when the server's state changed (its line appears or goes).
    bool Observe(const ReplyTime& reply);

    // The state of the server of `address` (any URL of it); nothing before its first usable reply.
    [[nodiscard]] std::optional<State> Server(std::string_view address) const;
    // The server whose clock is off by the most, with its estimate; nothing when none is off.
    [[nodiscard]] std::optional<std::pair<std::string, ClockOffset>> WorstOff() const;
    [[nodiscard]] std::chrono::milliseconds threshold() const { return m_threshold; }

    // Called after every usable reply, on the thread that took it in. Set before any reply comes.
    void SetListener(std::function<void()> listener) { m_listener = std::move(listener); }

private:
    std::chrono::milliseconds m_threshold;
    mutable std::mutex m_mutex;
    std::map<std::string, State> m_servers;
    std::function<void()> m_listener;
};

// The log line of a server's state once it changed.
[[nodiscard]] std::string ClockLogLine(const std::string& server, const ServerClocks::State& state,
                                       std::chrono::milliseconds threshold);

}  // namespace global
