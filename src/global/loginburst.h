#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Push approval invites "push fatigue": whoever has a user's password sends request after request
// until one is confirmed to make them stop. The program cannot stop the requests, but it can say
// plainly that one more has come after several others for the same account.
namespace global {

// A request is called part of a burst when two or more others for the same account came and
// ended (answered or gone) within this time before it. A user's own sign-in rarely needs more than
// one retry in that time, while requests sent again as soon as the last one expires (servers
// drop an unanswered request after about a minute) bring the third within it.
inline constexpr std::chrono::minutes kBurstWindow{3};
// Requests before this many others are not called a burst.
inline constexpr size_t kBurstAfter = 2;

class LoginBurst {
public:
    using Clock = std::chrono::system_clock;

    explicit LoginBurst(std::chrono::milliseconds window = kBurstWindow) : m_window(window) {}

    // What a new request has before it.
    struct Seen {
        size_t before = 0;                  // others for the account that ended within the window
        std::chrono::milliseconds span{0};  // from the first of them to this request
        [[nodiscard]] bool burst() const { return before >= kBurstAfter; }
        [[nodiscard]] size_t ordinal() const { return before + 1; }  // this request is the n-th
    };

    // A request shown for `account` (a stable name of it) with the server's `session` arrived
    // `at`: what came before it. A session already shown (a request shown again after a lock)
    // is the same request and counts once.
    Seen Arrived(const std::string& account, const std::string& session, Clock::time_point at);
    // The request has ended: answered, declined, or gone from the server's list.
    void Ended(const std::string& account, const std::string& session);

private:
    struct Request {
        std::string session;
        Clock::time_point arrived;
        bool ended = false;
    };
    std::chrono::milliseconds m_window;
    std::mutex m_mutex;
    std::map<std::string, std::vector<Request>> m_accounts;
};

}  // namespace global
