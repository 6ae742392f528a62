/*
 * Sends JSON POST requests over HTTP or HTTPS through libcurl, which is opened at run time with
 * dlopen and used only through the function pointers in Api. LoadLibrary opens and sets up the
 * library once per process, and NewRequest checks a URL. Client::Post runs exchange, which drives
 * libcurl's multi interface so that a stop_token can end the wait at once. Each hop of exchange
 * gathers the reply through onHeader and onBody into a Transfer, follows up to kMaxRedirects
 * redirects under one overall deadline, and may report the reply's Date to the client's Clocks.
 * The Post overload that takes a Connection keeps the easy and multi handles between requests so
 * the connection can be reused, and drops them after any failure.
 */
#include "client/http/http.h"

#include <dlfcn.h>

#include <atomic>
#include <optional>
#include <mutex>
#include <type_traits>
#include <utility>

// Only the types and constants of the library's header are used: the functions come from
// the library opened at run time, so the program does not link it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace client::http {
namespace {

using global::Error;
using global::MaybeError;
using global::Result;

// The library's functions this wrapper calls.
struct Api {
    // Each pointer has the type of the header's declaration, so calls through it are checked
    // against the header's signatures; all stay null until openLibrary resolves them.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_strerror) multi_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_free) free = nullptr;
};

// Opens `soname` and fills `api`; on success the handle is in `library`.
MaybeError openLibrary(const std::string& soname, Api& api, void*& library) {
    // Cleared first so that the error read below is ours. glibc keeps the text per thread.
    (void)dlerror();  // NOLINT(concurrency-mt-unsafe)
    // RTLD_NOW resolves every symbol at once, so a broken library fails here instead of at a later
    // call; RTLD_LOCAL keeps its symbols from binding to other loaded code.
    library = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe): per thread in glibc
        return Error("can't load the HTTP library " + soname + ": " + (why != nullptr ? why : "unknown error"));
    }
    MaybeError missing;
    // A missing symbol leaves its pointer null, but only the first missing name is reported; the
    // remaining names are still looked up.
    const auto resolve = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
        if (fn == nullptr && !missing) {
            missing = Error("the HTTP library " + soname + " has no " + name + " (libcurl 7.85 or later is needed)");
        }
    };
    resolve(api.global_init, "curl_global_init");
    resolve(api.easy_init, "curl_easy_init");
    resolve(api.easy_cleanup, "curl_easy_cleanup");
    resolve(api.easy_reset, "curl_easy_reset");
    resolve(api.easy_setopt, "curl_easy_setopt");
    resolve(api.easy_strerror, "curl_easy_strerror");
    resolve(api.multi_init, "curl_multi_init");
    resolve(api.multi_cleanup, "curl_multi_cleanup");
    resolve(api.multi_add_handle, "curl_multi_add_handle");
    resolve(api.multi_remove_handle, "curl_multi_remove_handle");
    resolve(api.multi_perform, "curl_multi_perform");
    resolve(api.multi_poll, "curl_multi_poll");
    resolve(api.multi_wakeup, "curl_multi_wakeup");
    resolve(api.multi_info_read, "curl_multi_info_read");
    resolve(api.multi_strerror, "curl_multi_strerror");
    resolve(api.slist_append, "curl_slist_append");
    resolve(api.slist_free_all, "curl_slist_free_all");
    resolve(api.url, "curl_url");
    resolve(api.url_cleanup, "curl_url_cleanup");
    resolve(api.url_set, "curl_url_set");
    resolve(api.url_get, "curl_url_get");
    resolve(api.free, "curl_free");
    // CURLOPT_PROTOCOLS_STR, on which the scheme rule rests, came with 7.85.
    if (!missing) {
        using VersionInfo = curl_version_info_data* (*)(CURLversion);
        // The version check runs only after every function was found; a library without
        // curl_version_info, or one whose version is below 7.85, is refused like one with a
        // missing function.
        auto version = reinterpret_cast<VersionInfo>(dlsym(library, "curl_version_info"));
        const curl_version_info_data* info = version != nullptr ? version(CURLVERSION_NOW) : nullptr;
        if (info == nullptr || info->version_num < 0x075500) {
            missing = Error("the HTTP library " + soname + " is older than libcurl 7.85");
        }
    }
    // On any failure the handle is closed and `library` is set to null, so the caller never keeps
    // a library that lacks a function.
    if (missing) {
        dlclose(library);
        library = nullptr;
    }
    return missing;
}

// The process's copy of the library: opened once and never closed, since handles of it
// may live until the process ends.
struct Loaded {
    Api api;
    MaybeError error;
};

// Built on first use; LoadLibrary fills it once under call_once, and after that it is only read.
Loaded& loaded() {
    static Loaded l;
    return l;
}

// Usable only after LoadLibrary succeeded, since before that every pointer is null; the deleters
// below and resolveTarget depend on callers that loaded the library first.
const Api& curl() { return loaded().api; }

struct EasyDeleter {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl().multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
struct CurlTextDeleter {
    void operator()(char* p) const { curl().free(p); }
};

// Drops spaces and tabs at the front and spaces, tabs, CR and LF at the end, since header lines
// arrive with their line ending; e.g. "  gzip\r\n" becomes "gzip".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The value of a header line whose name is `name` (lower case, with its colon), trimmed.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
    // Only the name is compared, without regard to case, byte by byte against the lower-case
    // `name`; e.g. "Location: /next\r\n" against "location:" gives "/next", while "Locations: x"
    // gives nothing because its ninth byte is not the colon.
    if (line.size() < name.size()) return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = line[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return std::nullopt;
    }
    return trim(line.substr(name.size()));
}

// 300, 304 and 305 are not in the list, so such replies reach the caller as ordinary responses.
bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    // Points at the caller's request for the whole transfer; onHeader asks its WantBody.
    const Request* request = nullptr;
    StatusLine status;
    std::string location;                             // the reply's "Location", as sent
    std::string date;                                 // the reply's "Date", as sent
    std::chrono::steady_clock::time_point headersAt;  // when the reply's headers had all come
    std::string body;
    bool bodySkipped = false;  // the caller does not read this status's body: stopped after the headers
    bool tooLarge = false;
};

// Called by libcurl once per header line, each status line and the blank line that ends a header
// block included; returning fewer bytes than it was given aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    // Interim replies ("100 Continue") come first; the last status line is the reply's.
    if (line.starts_with("HTTP/")) {
        t->status = ParseStatusLine(line);
        // A new status line starts a new header block: the location and date of an interim block
        // are dropped, so both belong to the same block as the final status.
        t->location.clear();
        t->date.clear();
        return n;
    }
    if (auto value = headerValue(line, "location:")) t->location = std::string(*value);
    if (auto value = headerValue(line, "date:")) t->date = std::string(*value);
    const bool endOfHeaders = trim(line).empty();
    // Set at every blank line, so after interim replies it holds the end of the final header
    // block.
    if (endOfHeaders) t->headersAt = std::chrono::steady_clock::now();
    // Codes below 200 are interim, and their blank line does not end the reply, so nothing is
    // decided there. Without WantBody every final status keeps its body.
    if (endOfHeaders && t->status.Code >= 200) {
        // A redirect's body is never read: the next hop's reply is the one that counts.
        const bool unwanted =
            isRedirect(t->status.Code) || (t->request->WantBody && !t->request->WantBody(t->status.Code));
        if (unwanted) {
            t->bodySkipped = true;
            return 0;  // ends the transfer without waiting for a body nobody reads
        }
    }
    return n;
}

// Collects the body up to kMaxReplyBody bytes; a chunk that would pass the limit sets tooLarge and
// returns 0, which aborts the transfer, so the stored body never exceeds the limit.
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

// Whole seconds are shown in seconds and anything else in milliseconds: 30000 gives "30 s" and
// 1500 gives "1500 ms".
std::string limitText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Every failure is phrased the same way and names the request's own URL, not the redirect hop that
// failed.
Error transportError(const std::string& url, std::string_view what) {
    return Error("Post \"" + url + "\": " + std::string(what));
}

// `location` resolved against `base` (a relative reference keeps the base's scheme and host),
// and its scheme in lower case. Empty when it does not make a URL.
struct Target {
    std::string url;
    std::string scheme;
};
Target resolveTarget(const std::string& base, const std::string& location) {
    // Setting `location` after `base` makes the parser resolve it relative to the base. A failure
    // at either step, or no handle at all, gives an empty Target, whose empty scheme the caller
    // then refuses.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl().url());
    if (!parsed || curl().url_set(parsed.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl().url_set(parsed.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return {};
    }
    // A part that can't be read yields an empty string; the text libcurl hands back is released
    // with curl_free.
    const auto part = [&](CURLUPart which) {
        char* raw = nullptr;
        if (curl().url_get(parsed.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::string{};
        std::unique_ptr<char, CurlTextDeleter> text(raw);
        return std::string(text.get());
    };
    Target t{part(CURLUPART_URL), part(CURLUPART_SCHEME)};
    // Lower-cased so the scheme checks can compare exactly: "HTTPS" becomes "https".
    for (char& c : t.scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return t;
}

}  // namespace

// The library is opened and curl_global_init is run only once per process. A failure is kept and
// returned by every later call without a retry, and after a success the library is never closed.
MaybeError LoadLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        Loaded& l = loaded();
        void* library = nullptr;
        l.error = openLibrary(kLibrary, l.api, library);
        if (l.error) return;
        if (const CURLcode rc = l.api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            l.error = Error(std::string("can't set up the HTTP library: ") + l.api.easy_strerror(rc));
        }
    });
    return loaded().error;
}

// Checks whether `soname` could serve without touching the process's loaded copy: the library is
// opened into a throwaway Api and closed again.
MaybeError ProbeLibrary(const std::string& soname) {
    Api api;
    void* library = nullptr;
    if (auto e = openLibrary(soname, api, library)) return e;
    dlclose(library);
    return std::nullopt;
}

// A transfer's two handles. The multi handle owns the pool of open connections, so both
// live as long as a connection is to be kept.
struct Connection::Handles {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLM, MultiDeleter> multi;
};

Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
// Drops both handles, so the next Post over this connection makes new ones and opens a new
// connection.
void Connection::Reset() { m_handles.reset(); }

// The URL is only checked here; the limit to http and https applies when the transfer runs. A NUL
// inside the URL would cut the C string that libcurl sees, so such a URL is refused. Every failure
// after loading gives the same error.
Result<Request> NewRequest(std::string url, std::string body) {
    if (auto e = LoadLibrary()) return *e;
    const Error cannot("can't create request");
    if (url.find('\0') != std::string::npos) return cannot;
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl().url());
    if (!parsed) return cannot;
    // CURLU_NON_SUPPORT_SCHEME lets a URL with any scheme parse here; an unsupported scheme fails
    // later, at the transfer.
    if (curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return cannot;
    }
    Request r;
    r.URL = std::move(url);
    r.Body = std::move(body);
    return r;
}

// Reason phrases for known codes; an unknown code gives an empty view. ParseStatusLine uses it
// only when a status line has no phrase of its own.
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

// Accepts "HTTP/<version> <three digits>[ <reason>]": e.g. "HTTP/2 204\r\n" gives code 204 and
// Status "204 No Content", and "HTTP/1.1 418 Teapot" keeps "418 Teapot". "HTTP/1.1 2000 X" or
// "HTTP/1.1 20" give an empty StatusLine, whose code 0 exchange reports as no status line.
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
    // A fourth character other than a space means the code has more than three digits.
    if (rest.size() > 3 && rest[3] != ' ') return {};
    std::string_view reason = rest.size() > 3 ? trim(rest.substr(4)) : std::string_view{};
    if (reason.empty()) reason = StatusText(code);
    StatusLine out{code, std::string(rest.substr(0, 3))};
    // A code that has no phrase of its own and none in StatusText keeps only its digits, e.g.
    // "599".
    if (!reason.empty()) out.Status += " " + std::string(reason);
    return out;
}

namespace {

// One request and the redirects that follow it, over `handles` (made here when empty).
// `keep`: leave the connection open for the next request unless the request asks for Close.
Result<Response> exchange(const Client& client, const Request& request, Connection::Handles& handles, bool keep,
                          const std::stop_token& stop) {
    // `url` stays the request's own URL for error texts, while `target` moves along the redirects.
    const std::string& url = request.URL;
    if (auto e = LoadLibrary()) return *e;
    // A stop that was already requested fails before any handle is made.
    if (stop.stop_requested()) return global::ErrCanceled.wrapped("Post \"" + url + "\": ");
    const Api& api = curl();

    // Handles kept from an earlier request over a Connection are reused; missing ones are made
    // here.
    if (!handles.easy) handles.easy.reset(api.easy_init());
    if (!handles.multi) handles.multi.reset(api.multi_init());
    if (!handles.easy || !handles.multi) return transportError(url, "can't start the HTTP client");
    CURL* h = handles.easy.get();
    CURLM* multi = handles.multi.get();

    // One deadline covers every hop, so a chain of redirects cannot take longer than
    // client.Timeout in all.
    const auto deadline = std::chrono::steady_clock::now() + client.Timeout;
    const Error timedOut = transportError(url, "time limit of " + limitText(client.Timeout) + " exceeded");
    std::string target = url;
    bool post = true;

    for (int hop = 0;; ++hop) {
        // Rounded up so that a remainder below one millisecond still counts as time left: 0.4 ms
        // gives 1 ms rather than 0, which libcurl would take as no limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return timedOut;

        // The header list is built again for each hop because Content-Type depends on whether this
        // hop still posts.
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        auto addHeader = [&headers, &api](const char* line) {
            // When an append fails, the list built so far stays owned and only that header is left
            // out.
            curl_slist* next = api.slist_append(headers.get(), line);
            if (next != nullptr) {
                (void)headers.release();
                headers.reset(next);
            }
        };
        if (post) addHeader("Content-Type: application/json");
        // libcurl's own defaults that the server has no use for.
        addHeader("Accept:");
        addHeader("Expect:");
        if (request.Close) addHeader("Connection: close");

        // A new Transfer for each hop, so the status, headers, body and flags of a redirect never
        // pass into the next hop's reply.
        Transfer t;
        t.request = &request;
        // libcurl's detail text for a failure, if it writes one; the error message below adds it.
        char errorText[CURL_ERROR_SIZE] = {0};
        // Options of the previous request on a kept connection must not carry over.
        api.easy_reset(h);
        api.easy_setopt(h, CURLOPT_URL, target.c_str());
        api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Limits the transfer to http and https; a URL with any other scheme fails here as
        // unsupported.
        api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        if (post) {
            api.easy_setopt(h, CURLOPT_POST, 1L);
            // POSTFIELDS does not copy the body, so request.Body must stay alive and unchanged
            // until the transfer ends; that holds while exchange runs on the caller's request.
            api.easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.data());
            api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
        }
        api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        // Each hop's libcurl limit is the time left of the overall deadline.
        api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // TLS 1.2 is the lowest version accepted. The peer's certificate and the host name are
        // checked, against CAFile when one is set and otherwise against libcurl's default store.
        api.easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!client.CAFile.empty()) api.easy_setopt(h, CURLOPT_CAINFO, client.CAFile.c_str());
        // With FORBID_REUSE the connection closes after this transfer, so a one-shot Post (keep
        // false) and a request with Close never leave one open.
        api.easy_setopt(h, CURLOPT_FORBID_REUSE, (keep && !request.Close) ? 0L : 1L);
        api.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
        api.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        api.easy_setopt(h, CURLOPT_WRITEDATA, &t);
        api.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

        // Taken just before the transfer starts, so headersAt - sentAt below is the round trip up
        // to the headers.
        const auto sentAt = std::chrono::steady_clock::now();
        if (api.multi_add_handle(multi, h) != CURLM_OK) return transportError(url, "can't start the HTTP client");

        // The multi interface lets another thread wake the wait at once; a progress
        // callback would notice a cancel only about once a second.
        std::atomic<bool> canceled{false};
        // Starts at 1 so the loop's first multi_perform drives the transfer; it drops to 0 once no
        // transfer is active.
        int running = 1;
        CURLMcode mc = CURLM_OK;
        {
            // If the stop was requested before this point, the callback runs at once on this
            // thread and the loop never starts. Otherwise it runs on the requesting thread, and
            // multi_wakeup ends the current multi_poll early.
            std::stop_callback onStop(stop, [&] {
                canceled.store(true);
                api.multi_wakeup(multi);
            });
            while (!canceled.load()) {
                mc = api.multi_perform(multi, &running);
                if (mc != CURLM_OK || running == 0) break;
                // Waits up to a second for socket activity, so even without a wakeup the loop
                // turns at least once a second.
                mc = api.multi_poll(multi, nullptr, 0, 1000, nullptr);
                if (mc != CURLM_OK) break;
            }
        }

        CURLcode result = CURLE_OK;
        bool finished = false;
        int queued = 0;
        // Drains every queued message; only the DONE message of this easy handle gives the result.
        while (CURLMsg* msg = api.multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                result = msg->data.result;
                finished = true;
            }
        }
        // The handle is removed before any return, so the same easy handle can be added again on
        // the next hop or request.
        api.multi_remove_handle(multi, h);

        // Without a DONE message the transfer stopped midway: a cancel is reported as ErrCanceled,
        // and any other stop with the multi interface's error text.
        if (!finished) {
            if (canceled.load()) return global::ErrCanceled.wrapped("Post \"" + url + "\": ");
            return transportError(url, api.multi_strerror(mc));
        }
        // Checked before `result`, since an abort from onBody also makes libcurl report a failure;
        // this way the error names the size.
        if (t.tooLarge) return transportError(url, "reply body larger than 4 MiB");
        // The failure that onHeader causes by returning 0 to skip the body is expected and
        // ignored, since the reply's status is already known.
        if (result != CURLE_OK && !t.bodySkipped) {
            // libcurl's own timeout is reported with the same text as the deadline check at the
            // top of the loop.
            if (result == CURLE_OPERATION_TIMEDOUT) return timedOut;
            std::string what = api.easy_strerror(result);
            if (errorText[0] != '\0') what += " (" + std::string(errorText) + ")";
            return transportError(url, what);
        }
        // Reached when the reply had no status line that could be parsed, e.g. one with a
        // malformed code.
        if (t.status.Code == 0) return transportError(url, "no HTTP status line in the reply");

        // A redirect without a Location is not followed and reaches the caller as the response.
        if (isRedirect(t.status.Code) && !t.location.empty()) {
            // hop counts from 0: if kMaxRedirects were 2, the first two redirects would be
            // followed and the third refused.
            if (hop == kMaxRedirects) {
                return transportError(url, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
            }
            // Resolving the target against itself gives its normalised form and lower-case scheme
            // for the comparison below.
            const Target from = resolveTarget(target, target);
            const Target to = resolveTarget(target, t.location);
            // An empty scheme, from a Location that does not resolve, is refused here as well.
            if (to.scheme != "http" && to.scheme != "https") {
                return transportError(url, "refused a redirect to " + t.location);
            }
            // What was asked over TLS never continues in the clear.
            if (from.scheme == "https" && to.scheme == "http") {
                return transportError(url, "refused a redirect from https to http (" + to.url + ")");
            }
            // After 301, 302 or 303 the next hop goes without a body as easy_reset's default GET,
            // and every later hop stays that way; 307 and 308 repeat the POST with the same body.
            if (t.status.Code == 301 || t.status.Code == 302 || t.status.Code == 303) post = false;
            target = to.url;
            continue;
        }

        // headersAt >= sentAt holds only when this hop saw a complete header block; otherwise
        // headersAt keeps its default, the clock's epoch, and nothing is observed.
        if (client.Clocks && t.headersAt >= sentAt) {
            // The wall clock is read once, now, and taken back to when the headers came: a clock
            // that jumps during the exchange cannot stretch the round trip.
            const auto sinceHeaders = std::chrono::steady_clock::now() - t.headersAt;
            // client.Now, when it is set, takes the place of the system clock.
            const auto wall = client.Now ? client.Now() : std::chrono::system_clock::now();
            (void)client.Clocks->Observe(
                {target, t.date, wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceHeaders),
                 t.headersAt - sentAt});
        }
        // A status whose body was skipped comes back with an empty Body.
        Response r;
        r.StatusCode = t.status.Code;
        r.Status = std::move(t.status.Status);
        if (!t.bodySkipped) r.Body = std::move(t.body);
        return r;
    }
}

}  // namespace

// A one-shot request: its handles are made and destroyed within this call, and the connection is
// not kept.
Result<Response> Client::Post(const Request& request, const std::stop_token& stop) const {
    Connection::Handles handles;
    return exchange(*this, request, handles, false, stop);
}

Result<Response> Client::Post(const Request& request, Connection& connection, const std::stop_token& stop) const {
    // The handles are made on the first Post over this connection and reused by the later ones.
    if (!connection.m_handles) connection.m_handles = std::make_unique<Connection::Handles>();
    auto result = exchange(*this, request, *connection.m_handles, true, stop);
    // After a failure the connection's state is unknown: the next request starts afresh.
    if (!result) connection.Reset();
    return result;
}

}  // namespace client::http
