#include "client/http/http.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace client::http {
namespace {

using global::Error;
using global::Result;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    const Request* request = nullptr;
    StatusLine status;
    std::string body;
    bool bodySkipped = false;  // the caller does not read this status's body: stopped after the headers
    bool tooLarge = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // Interim replies ("100 Continue") come first; the last status line is the reply's.
    if (line.starts_with("HTTP/")) {
        t->status = ParseStatusLine(line);
        return n;
    }
    const bool endOfHeaders = trim(line).empty();
    if (endOfHeaders && t->status.Code >= 200 && t->request->WantBody && !t->request->WantBody(t->status.Code)) {
        t->bodySkipped = true;
        return 0;  // ends the transfer without waiting for a body nobody reads
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->body.size() + n > kMaxReplyBody) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

std::string limitText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

Error transportError(const std::string& url, std::string_view what) {
    return Error("Post \"" + url + "\": " + std::string(what));
}

}  // namespace

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<Request> NewRequest(std::string url, std::string body) {
    GlobalInit();
    const Error cannot("can't create request");
    if (url.find('\0') != std::string::npos) return cannot;
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return cannot;
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return cannot;
    Request r;
    r.URL = std::move(url);
    r.Body = std::move(body);
    return r;
}

std::string_view StatusText(long code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

StatusLine ParseStatusLine(std::string_view line) {
    line = trim(line);
    if (!line.starts_with("HTTP/")) return {};
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return {};
    std::string_view rest = line.substr(sp + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.size() < 3) return {};
    long code = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return {};
        code = code * 10 + (rest[i] - '0');
    }
    if (rest.size() > 3 && rest[3] != ' ') return {};
    std::string_view reason = rest.size() > 3 ? trim(rest.substr(4)) : std::string_view{};
    if (reason.empty()) reason = StatusText(code);
    StatusLine out{code, std::string(rest.substr(0, 3))};
    if (!reason.empty()) out.Status += " " + std::string(reason);
    return out;
}

Result<Response> Client::Post(const Request& request, std::stop_token stop) const {
    GlobalInit();
    const std::string& url = request.URL;
    if (stop.stop_requested()) return transportError(url, kCanceled);

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return transportError(url, "can't start the HTTP client");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&headers](const char* h) {
        curl_slist* next = curl_slist_append(headers.get(), h);
        if (next != nullptr) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    addHeader("Content-Type: application/json");
    // libcurl's own defaults that the server has no use for.
    addHeader("Accept:");
    addHeader("Expect:");
    if (request.Close) addHeader("Connection: close");

    Transfer t;
    t.request = &request;
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(Timeout.count()));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, CAFile.c_str());
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return transportError(url, "can't start the HTTP client");

    // The multi interface lets another thread wake the wait at once; a progress
    // callback would notice a cancel only about once a second.
    std::atomic<bool> canceled{false};
    int running = 1;
    CURLMcode mc = CURLM_OK;
    {
        std::stop_callback onStop(stop, [&] {
            canceled.store(true);
            curl_multi_wakeup(multi.get());
        });
        while (!canceled.load()) {
            mc = curl_multi_perform(multi.get(), &running);
            if (mc != CURLM_OK || running == 0) break;
            mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
            if (mc != CURLM_OK) break;
        }
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
            result = msg->data.result;
            finished = true;
        }
    }
    curl_multi_remove_handle(multi.get(), h);

    if (!finished) {
        if (canceled.load()) return transportError(url, kCanceled);
        return transportError(url, curl_multi_strerror(mc));
    }
    if (t.tooLarge) return transportError(url, "reply body larger than 4 MiB");
    if (result != CURLE_OK && !t.bodySkipped) {
        std::string what = curl_easy_strerror(result);
        if (result == CURLE_OPERATION_TIMEDOUT) what = "time limit of " + limitText(Timeout) + " exceeded";
        if (errorText[0] != '\0') what += " (" + std::string(errorText) + ")";
        return transportError(url, what);
    }
    if (t.status.Code == 0) return transportError(url, "no HTTP status line in the reply");

    Response r;
    r.StatusCode = t.status.Code;
    r.Status = std::move(t.status.Status);
    if (!t.bodySkipped) r.Body = std::move(t.body);
    return r;
}

}  // namespace client::http
