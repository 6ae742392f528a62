#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "global/error.h"

namespace client::http {

// Whole-exchange limit of every server request: connecting, sending, headers and body.
inline constexpr std::chrono::milliseconds kTimeout{60'000};
// Replies are read into memory; a larger one ends the exchange with an error.
inline constexpr size_t kMaxReplyBody = 4 * 1024 * 1024;

// Text that a cancelled exchange's error contains; the add flow looks for it.
inline constexpr std::string_view kCanceled = "context canceled";

// Initialises libcurl once. Call from main before any thread starts; Post calls it too.
void GlobalInit();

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

// Checks that `url` is a URL; the error is "can't create request".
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

// The settings each request's fresh HTTP client is made from. Every Post uses a new
// connection that is dropped afterwards, so nothing of one exchange leaks into the next.
struct Client {
    std::chrono::milliseconds Timeout = kTimeout;
    // PEM file of the trusted roots; empty: the system's. Tests point it at their own CA.
    std::string CAFile;

    // Sends the request and waits for the answer, the time limit or `stop`.
    // A request stopped from another thread ends at once with an error containing kCanceled.
    // Errors are transport failures ("Post \"<url>\": ..."); any HTTP status is a Response.
    [[nodiscard]] global::Result<Response> Post(const Request& request, std::stop_token stop = {}) const;
};

}  // namespace client::http
