#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "global/error.h"
#include "global/servertime.h"

namespace client::http {

// Whole-exchange limit of every server request: connecting, sending, redirects, headers and body.
inline constexpr std::chrono::milliseconds kTimeout{60'000};
// Replies are read into memory; a larger one ends the exchange with an error.
inline constexpr size_t kMaxReplyBody = size_t{4} * 1024 * 1024;
// Redirects followed for one request; one more ends it with an error.
inline constexpr int kMaxRedirects = 10;
// The HTTP library, opened when the first request is made rather than at start-up.
inline constexpr const char* kLibrary = "libcurl.so.4";

// Opens kLibrary, resolves what this wrapper uses and initialises it, once per process; every
// later call gives the first call's outcome. NewRequest and Post call it themselves: a caller
// that wants the (small) cost paid early may call it before starting workers.
[[nodiscard]] global::MaybeError LoadLibrary();
// Opens `soname` as LoadLibrary would and closes it again; the error says what is missing.
[[nodiscard]] global::MaybeError ProbeLibrary(const std::string& soname);

// A POST ready to send. Only NewRequest makes one.
struct Request {
    std::string URL;
    std::string Body;
    // Ask the server to close the connection after the reply ("Connection: close").
    bool Close = false;
    // Statuses whose body the caller reads; other bodies are not waited for.
    // Empty: every body is read.
    std::function<bool(long status)> WantBody;
};

// Checks that `url` is a URL; the error is "can't create request" (or the library's load error).
[[nodiscard]] global::Result<Request> NewRequest(std::string url, std::string body);

struct Response {
    long StatusCode = 0;
    std::string Status;  // "404 Not Found": the code and the reason phrase as the server sent it
    std::string Body;    // empty when the status's body was not wanted
};

// "HTTP/1.1 404 Not Found" -> 404 and "404 Not Found". A line without a reason
// phrase (HTTP/2 has none) gets the standard phrase. Code 0 when it is not a status line.
struct StatusLine {
    long Code = 0;
    std::string Status;
};
[[nodiscard]] StatusLine ParseStatusLine(std::string_view line);
// Standard reason phrase of a status code; empty for codes without one.
[[nodiscard]] std::string_view StatusText(long code);

class Connection;

// The settings each request's HTTP client is made from.
//
// Redirects (301, 302, 303, 307, 308 with a "Location") are followed, at most kMaxRedirects,
// all within Timeout, to http and https only and never from https to http. 307 and 308 resend
// the method and the body; 301, 302 and 303 turn a POST into a GET without a body, as browsers do.
struct Client {
    std::chrono::milliseconds Timeout = kTimeout;
    // PEM file of the trusted roots; empty: the system's. Tests point it at their own CA.
    std::string CAFile;
    // Where each reply's "Date" goes, with the local time it came at; none: nowhere.
    std::shared_ptr<global::ServerClocks> Clocks;
    // The local wall clock those times are read from; tests move it.
    std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };

    // Sends the request over a new connection that is dropped afterwards, and waits for the
    // answer, the time limit or `stop`. A request stopped from another thread ends at once with
    // an error that `is(global::ErrCanceled)` and reads "Post \"<url>\": context canceled".
    // Errors are transport failures ("Post \"<url>\": ..."); any HTTP status is a Response.
    [[nodiscard]] global::Result<Response> Post(const Request& request, const std::stop_token& stop = {}) const;

    // The same over `connection`: the server connection it holds from an earlier request is
    // used again when the server kept it open, and is kept for the next one unless the request
    // asks for Close. The bytes sent, the time limit and cancellation are those of Post above.
    [[nodiscard]] global::Result<Response> Post(const Request& request, Connection& connection,
                                                const std::stop_token& stop = {}) const;
};

// One open connection to a server kept between requests, for a caller that asks the same
// server again and again (the push poll asks every few seconds; a new TLS handshake each time
// would cost more than the request). Owned by that caller and used by one thread at a time.
// A connection the server has closed meanwhile is noticed and replaced by a new one.
// Destroying it (or Reset) closes the connection.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes the kept connection; the next request opens a new one.
    void Reset();

    struct Handles;

private:
    friend struct Client;
    std::unique_ptr<Handles> m_handles;
};

}  // namespace client::http
