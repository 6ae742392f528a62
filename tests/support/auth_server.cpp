/*
 * Runs loopback HTTP servers for tests and builds the bodies they send. AuthServer runs an httplib
 * server (plain or TLS) on its own thread: each GET or POST is copied into a RecordedRequest and
 * stored under m_mutex, handed to the handler set for its exact path, and shaped by serve()
 * according to the Reply's kind. m_changed wakes WaitForRequests and also cuts short the timed
 * waits of slow and drip replies once the destructor sets m_stopping. RawHttpServer uses plain
 * sockets and serves one connection at a time: it reads the headers and a Content-Length body,
 * records the bytes, writes its fixed reply and closes. The free functions format HTTP dates, seal
 * content with AES-GCM and compute a base64 HMAC.
 */
#include "support/auth_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "global/encoding.h"

namespace testsupport {
namespace {

// The size check comes first, so std::equal never reads past the end of b. Characters are cast to
// unsigned char because std::tolower is undefined for negative values. For example, "content-type"
// matches "Content-Type".
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// httplib adds these to the request's headers; the client never sent them.
bool isPseudoHeader(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// A self-signed certificate for 127.0.0.1 (key P-256), written as PEM files.
void makeSelfSignedCertificate(const std::string& certFile, const std::string& keyFile) {
    // Nothing is written unless both the key and the empty certificate were created.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) throw std::runtime_error("cannot make a test certificate");
    // The value is zero-based, so 2 means X.509 version 3, which the subjectAltName extension
    // below needs.
    X509_set_version(cert, 2);
    // The current time in seconds serves as a serial number, so certificates made in different
    // seconds differ.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
    // The certificate is valid from an hour ago until a day from now, so a client whose clock runs
    // a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate acts as both issuer and subject, and no configuration database is used.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Signing must come last: any field changed afterwards would no longer match the signature.
    X509_sign(cert, key, EVP_sha256());

    // The certificate and key are written as PEM files because SSLServer loads them by path.
    FILE* f = std::fopen(certFile.c_str(), "wb");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(keyFile.c_str(), "wb");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace

// This is a linear scan in arrival order, so with a repeated header the first value wins. An empty
// result does not tell an absent header from an empty one; HasHeader does.
std::string RecordedRequest::Header(std::string_view name) const {
    for (const auto& [k, v] : Headers) {
        if (equalNoCase(k, name)) return v;
    }
    return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
    return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) { return equalNoCase(h.first, name); });
}

// The other fields keep their defaults: kind normal, content type application/json, no delay and
// no Location.
Reply Reply::Json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::Text(int status, std::string body) {
    Reply r = Json(status, std::move(body));
    r.contentType = "text/plain";
    return r;
}

// Only kind and delay change, so the status, body and content type of `then` are what arrive after
// the wait.
Reply Reply::Slow(std::chrono::milliseconds delay, Reply then) {
    then.kind = Kind::slow;
    then.delay = delay;
    return then;
}

// The body stays empty because serve() streams its own filler of spaces.
Reply Reply::Endless(int status) {
    Reply r = Json(status, "");
    r.kind = Kind::endless;
    return r;
}

// `delay` is reused as the interval between single bytes.
Reply Reply::Drip(std::chrono::milliseconds every, int status) {
    Reply r = Json(status, "");
    r.kind = Kind::drip;
    r.delay = every;
    return r;
}

// The body is only there to give a length; serve() sends half of it.
Reply Reply::Drop(int status) {
    Reply r = Json(status, R"({"message":"this body is cut off in the middle"})");
    r.kind = Kind::drop;
    return r;
}

Reply Reply::Redirect(int status, std::string location) {
    Reply r = Text(status, "moved");
    r.location = std::move(location);
    return r;
}

AuthServer::AuthServer(Scheme scheme) : AuthServer(scheme, KeepAlive{}) {}

// For https the certificate path is kept for CertificateFile(), while the key path is needed only
// here.
AuthServer::AuthServer(Scheme scheme, KeepAlive keepAlive) {
    if (scheme == Scheme::https) {
        m_certFile = m_dir.file("cert.pem");
        const std::string keyFile = m_dir.file("key.pem");
        makeSelfSignedCertificate(m_certFile, keyFile);
        m_server = std::make_unique<httplib::SSLServer>(m_certFile.c_str(), keyFile.c_str());
        m_scheme = "https";
    } else {
        m_server = std::make_unique<httplib::Server>();
        m_scheme = "http";
    }
    // Runs on httplib's worker threads. The handler and the date function are copied while the
    // lock is held and called after it is released, so a handler may call SetReply, SetHandler or
    // Requests, or wait, without deadlocking.
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.Method = req.method;
        rec.Path = req.path;
        rec.Body = req.body;
        rec.RemotePort = req.remote_port;
        for (const auto& [k, v] : req.headers) {
            if (!isPseudoHeader(k)) rec.Headers.emplace_back(k, v);
        }
        Handler handler;
        std::function<std::optional<std::string>()> date;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(rec);
            // Routing is by exact path: both routes use the pattern ".*", so every path reaches
            // this lambda and is looked up here.
            if (auto it = m_handlers.find(req.path); it != m_handlers.end()) handler = it->second;
            date = m_date;
        }
        // Notifying after the record is stored wakes any WaitForRequests caller.
        m_changed.notify_all();
        const Reply reply = handler ? handler(rec) : Reply::Text(404, "404 page not found");
        serve(reply, res);
        // Read as the reply goes out, as a server stamps it.
        if (date) {
            // A date function that returns nullopt leaves the reply without a Date header.
            if (auto value = date()) res.set_header("Date", *value);
        }
    };
    // Only POST and GET are registered; other methods get httplib's own answer and are not
    // recorded.
    m_server->Post(".*", record);
    m_server->Get(".*", record);
    m_server->set_keep_alive_max_count(keepAlive.maxRequests);
    m_server->set_keep_alive_timeout(static_cast<time_t>(keepAlive.idle.count()));
    // Binding to any port gives a free port; failure is reported as a value of 0 or below, not as
    // an exception.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("the test server cannot bind to 127.0.0.1");
    // listen_after_bind blocks, so the loop runs on its own thread until stop().
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() is a no-op until the loop runs, so a server destroyed at once would never end.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// m_stopping is set and broadcast before stop(), so slow and drip replies waiting in waitOrStop
// and endless streams return at once. This lets stop() and join() finish without waiting out their
// delays.
AuthServer::~AuthServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    m_thread.join();
}

// Returns true when the whole delay passed, and false as soon as m_stopping is seen. For example,
// with a 1000 ms delay and the destructor running at 100 ms, it returns false after 100 ms.
bool AuthServer::waitOrStop(std::chrono::milliseconds d) {
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, d, [this] { return m_stopping; });
}

// Status and Location are set for every kind, even when a slow reply is cut off before its body.
void AuthServer::serve(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    switch (reply.kind) {
        case Reply::Kind::slow:
            // When the server stops during the wait, the reply leaves with its status but no body.
            if (!waitOrStop(reply.delay)) return;
            [[fallthrough]];
        case Reply::Kind::normal:
            res.set_content(reply.body, reply.contentType);
            return;
        case Reply::Kind::endless:
            // Each call writes 64 KiB of spaces. The stream ends only when the server stops or
            // when sink.write fails because the client went away.
            res.set_chunked_content_provider(reply.contentType, [this](size_t, httplib::DataSink& sink) {
                // The chunk is static, so it is built once and shared by every endless reply.
                static const std::string chunk(64 * 1024, ' ');
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stopping) return false;
                }
                return sink.write(chunk.data(), chunk.size());
            });
            return;
        case Reply::Kind::drip: {
            const auto every = reply.delay;
            // Each call waits one interval and writes a single space; returning false ends the
            // stream.
            res.set_chunked_content_provider(reply.contentType, [this, every](size_t, httplib::DataSink& sink) {
                if (!waitOrStop(every)) return false;
                return sink.write(" ", 1);
            });
            return;
        }
        case Reply::Kind::drop: {
            const std::string body = reply.body;
            // The declared length is the full body, but the first call writes only half of it. The
            // next call, at a nonzero offset, returns false, so the connection ends short of the
            // promised Content-Length.
            res.set_content_provider(body.size(), reply.contentType,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;  // cut after the first half
                                         sink.write(body.data(), body.size() / 2);
                                         return true;
                                     });
            return;
        }
    }
}

std::string AuthServer::Address() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port); }

// The reply is captured by value and returned for every request; this replaces any earlier handler
// for the path.
void AuthServer::SetReply(const std::string& path, Reply reply) {
    SetHandler(path, [reply](const RecordedRequest&) { return reply; });
}

void AuthServer::SetDate(std::function<std::optional<std::string>()> date) {
    std::lock_guard lock(m_mutex);
    m_date = std::move(date);
}

// The offset is applied each time a reply goes out, so -3600 s gives a Date one hour behind the
// system clock at that moment.
void AuthServer::SetClockOffset(std::chrono::seconds offset) {
    SetDate([offset]() -> std::optional<std::string> { return HttpDate(std::chrono::system_clock::now() + offset); });
}

// A second call for the same path replaces the first handler.
void AuthServer::SetHandler(const std::string& path, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

// Returns a copy made under the lock, so the caller's vector does not change as later requests
// arrive.
std::vector<RecordedRequest> AuthServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool AuthServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

// ---- RawHttpServer ----

RawHttpServer::RawHttpServer(std::string reply) : m_reply(std::move(reply)) {
    // Port 0 on the loopback address lets the kernel pick a free port, which getsockname then
    // reads back. The backlog is 8 pending connections.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("the raw test server cannot listen on 127.0.0.1");
    }
    // sin_port is in network byte order.
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
}

// The flag is atomic because run() reads it without a lock. run() sees it within one 20 ms poll,
// or up to the 2 s receive timeout when a connection is being read.
RawHttpServer::~RawHttpServer() {
    m_stopping = true;
    m_thread.join();
    ::close(m_listen);
}

std::string RawHttpServer::Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> RawHttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Connections are handled one after another: a second client waits in the backlog until the first
// is closed.
void RawHttpServer::run() {
    while (!m_stopping) {
        pollfd p{m_listen, POLLIN, 0};
        // The short poll timeout is what lets the loop check m_stopping regularly instead of
        // blocking in accept.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The 2 s receive timeout keeps a client that never finishes its request from holding the
        // loop, and the destructor, forever.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Read the headers, then as many body bytes as Content-Length says.
        std::string request;
        // npos means the end of the headers has not been seen yet, so reading goes on.
        size_t want = std::string::npos;
        char buf[4096];
        while (request.size() < want) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
            const size_t end = request.find("\r\n\r\n");
            // The expected length is computed only once, the first time the blank line is present.
            if (end != std::string::npos && want == std::string::npos) {
                size_t length = 0;
                std::string lower = request.substr(0, end);
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                // The leading CRLF keeps the request line from matching, and 17 is the length of
                // "\r\ncontent-length:". std::stoul skips the space after the colon. For example,
                // with headers ending at offset 100 and "Content-Length: 5", want is 100 + 4 + 5 =
                // 109.
                if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
                    length = std::stoul(lower.substr(at + 17));
                }
                // Without Content-Length, want ends just after the blank line, so no body is read.
                want = end + 4 + length;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        // MSG_NOSIGNAL stops a client that has already gone from raising SIGPIPE. With an empty
        // reply nothing is sent, and the shutdown alone tells the client the connection is over.
        if (!m_reply.empty()) (void)::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

// ---- content helpers ----

std::string HttpDate(std::chrono::system_clock::time_point t) {
    // Fractions of a second are dropped, since the date format has whole seconds only.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm utc{};
    // gmtime_r fills a caller-owned struct, so concurrent calls from server threads do not share
    // state.
    gmtime_r(&seconds, &utc);
    // Names written out: strftime's follow the locale, which a Qt application sets from the environment.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // tm_wday and tm_mon are zero-based indexes into the tables, and tm_year counts from 1900.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// The key is padded with "=" to a multiple of 8 characters before decoding; 10 characters, for
// example, get 6. A 32-byte key selects AES-256, a 24-byte key AES-192, and any other length
// AES-128.
std::string SealContent(std::string_view base32Key, std::string_view plaintext) {
    std::string keyText(base32Key);
    while (keyText.size() % 8 != 0) keyText.push_back('=');
    auto key = global::Base32Decode(keyText);
    if (!key) throw std::runtime_error("SealContent: bad base32 key");
    const EVP_CIPHER* cipher = key->size() == 32   ? EVP_aes_256_gcm()
                               : key->size() == 24 ? EVP_aes_192_gcm()
                                                   : EVP_aes_128_gcm();
    // A fresh random nonce for each call means the same plaintext seals differently every time.
    unsigned char nonce[12];
    RAND_bytes(nonce, sizeof nonce);
    // The buffer has 16 spare bytes; GCM output is as long as its input, and the buffer is trimmed
    // to `total` afterwards.
    std::string ct(plaintext.size() + 16, '\0');
    unsigned char tag[16];
    int len = 0;
    int total = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key->data()), nonce);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                      reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size()));
    total = len;
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ct.data()) + total, &len);
    total += len;
    // The tag is only available after the final step.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    ct.resize(static_cast<size_t>(total));
    using global::Base64Alphabet;
    auto b64 = [](std::string_view bytes) { return global::Base64Encode(bytes, Base64Alphabet::url); };
    // The three parts, each in URL-safe base64, are joined with dots.
    return b64(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce)) + "." + b64(ct) + "." +
           b64(std::string_view(reinterpret_cast<const char*>(tag), sizeof tag));
}

// With an empty key the content is embedded as a JSON value. Otherwise it is serialized and
// sealed, so the member's value becomes a string.
std::string ActivationReply(std::string_view kind, const nlohmann::json& content, std::string_view base32Key) {
    nlohmann::json reply = nlohmann::json::object();
    if (base32Key.empty()) {
        reply[std::string(kind)] = content;
    } else {
        reply[std::string(kind)] = SealContent(base32Key, content.dump());
    }
    return reply.dump();
}

// An empty string_view may have a null data pointer, so a pointer to one zero byte is passed with
// length 0 instead. The 32-byte MAC is then base64-encoded.
std::string HmacSha256Base64(std::string_view key, std::string_view message) {
    unsigned char mac[32];
    unsigned int len = 0;
    static const unsigned char kEmpty = 0;
    HMAC(EVP_sha256(), key.empty() ? static_cast<const void*>(&kEmpty) : key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
    return global::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace testsupport
