#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace testsupport {

// One request as the loopback server received it.
struct RecordedRequest {
    std::string Method;
    std::string Path;
    std::string Body;                                          // raw bytes
    std::vector<std::pair<std::string, std::string>> Headers;  // every header the client sent
    int RemotePort = 0;                                        // the client's port: one per connection

    // First value of a header, name matched without regard to case; empty when absent.
    [[nodiscard]] std::string Header(std::string_view name) const;
    [[nodiscard]] bool HasHeader(std::string_view name) const;
};

// What the server answers on one path.
struct Reply {
    enum class Kind {
        normal,   // status and body at once
        slow,     // nothing for `delay`, then status and body
        endless,  // status, then a body that never ends
        drip,     // status, then one byte of body every `delay`, never ending
        drop,     // status and half of a promised body, then the connection is cut
    };
    Kind kind = Kind::normal;
    int status = 200;  // the reason phrase is the standard one; RawHttpServer sends any other
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};
    std::string location;  // sent as "Location" when not empty

    [[nodiscard]] static Reply Json(int status, std::string body);
    [[nodiscard]] static Reply Text(int status, std::string body);
    // Waits `delay` (cut short when the server stops), then answers `then`.
    [[nodiscard]] static Reply Slow(std::chrono::milliseconds delay, Reply then = Json(200, "{}"));
    [[nodiscard]] static Reply Endless(int status = 200);
    [[nodiscard]] static Reply Drip(std::chrono::milliseconds every, int status = 200);
    [[nodiscard]] static Reply Drop(int status = 200);
    // A redirect (301, 307, ...) to `location`, with a small body that a client should not need.
    [[nodiscard]] static Reply Redirect(int status, std::string location);
};

// A loopback authentication server for tests: plays scripted replies per path and records
// every request. Listens on 127.0.0.1 at a free port from construction to destruction.
class AuthServer {
public:
    enum class Scheme { http, https };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // https: a fresh self-signed certificate for 127.0.0.1, which a client refuses unless
    // it trusts CertificateFile().
    explicit AuthServer(Scheme scheme = Scheme::http);
    // How many requests one kept-alive connection may carry and how long it may idle
    // (the library's defaults are 5 requests and 5 seconds).
    struct KeepAlive {
        size_t maxRequests = 5;
        std::chrono::seconds idle{5};
    };
    AuthServer(Scheme scheme, KeepAlive keepAlive);
    ~AuthServer();
    AuthServer(const AuthServer&) = delete;
    AuthServer& operator=(const AuthServer&) = delete;

    // "http://127.0.0.1:<port>" (or https), without a trailing slash.
    [[nodiscard]] std::string Address() const;
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] const std::string& CertificateFile() const { return m_certFile; }

    // Every POST (or GET, which only a redirect makes) to `path` ("/register", ...) gets `reply`;
    // paths without one get 404.
    void SetReply(const std::string& path, Reply reply);
    // The reply is computed from the request (for servers that check what they get).
    void SetHandler(const std::string& path, Handler handler);
    // Every reply from now on carries the "Date" this gives when it is asked (nothing: no
    // "Date" at all, the default: the library sends none by itself).
    void SetDate(std::function<std::optional<std::string>()> date);
    // A server clock `offset` away from the system clock, as "Date" values in the preferred form.
    void SetClockOffset(std::chrono::seconds offset);

    [[nodiscard]] std::vector<RecordedRequest> Requests() const;
    // Waits until at least `count` requests have arrived; false when `timeout` passes first.
    [[nodiscard]] bool WaitForRequests(size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void serve(const Reply& reply, httplib::Response& response);
    bool waitOrStop(std::chrono::milliseconds d);

    TempDir m_dir;
    std::string m_certFile;
    std::string m_scheme;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::string, Handler> m_handlers;
    std::vector<RecordedRequest> m_requests;
    std::function<std::optional<std::string>()> m_date;
};

// A server that answers every connection with fixed bytes, for what a library server
// cannot send (a reason phrase of its own, a status line without one, a broken status
// line). An empty reply closes the connection without a word.
class RawHttpServer {
public:
    explicit RawHttpServer(std::string reply);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    [[nodiscard]] std::string Address() const;
    // Raw bytes of every request read (headers and body).
    [[nodiscard]] std::vector<std::string> Requests() const;

private:
    void run();

    std::string m_reply;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// `t` as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string HttpDate(std::chrono::system_clock::time_point t);

// AES-GCM under a base32 key (completed with "="), as "nonce.ciphertext.tag" in URL-safe base64.
[[nodiscard]] std::string SealContent(std::string_view base32Key, std::string_view plaintext);
// The body of a 200 answer to "/register": {"<kind>": content}, sealed under the key when it is not empty.
[[nodiscard]] std::string ActivationReply(std::string_view kind, const nlohmann::json& content,
                                          std::string_view base32Key);
// Standard base64 of HMAC-SHA-256, computed here independently of the program's code.
[[nodiscard]] std::string HmacSha256Base64(std::string_view key, std::string_view message);

}  // namespace testsupport
