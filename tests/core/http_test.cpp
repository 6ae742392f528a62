/*
 * Tests the HTTP client against local servers. AuthServer answers each path with the reply set by
 * SetReply and records every request it gets, while RawHttpServer sends one fixed byte string so
 * that unusual or broken replies can be checked. Each test builds a Request through the post
 * helper, sends it with Client::Post and then checks both the returned Response or error message
 * and what the server recorded. Timeout and CAFile are set on the Client before Post, a Connection
 * passed to Post carries one kept connection across calls, and a stop token can end a call. The
 * library test relies on kCurlMappedAtStart being read before any request is sent.
 */
#include "client/http/http.h"

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/auth_server.h"

namespace {

// Whether libcurl is mapped into this process, read from the kernel's list of mappings.
bool curlMapped() {
    // Each line of /proc/self/maps describes one mapped region and ends with its file path, so a
    // substring match on "libcurl" finds a loaded libcurl whatever its version suffix.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libcurl") != std::string::npos) return true;
    }
    // Also reached when the file can't be opened, because getline then fails at once.
    return false;
}

// Taken before main: the program links no HTTP library; the first request opens it.
const bool kCurlMappedAtStart = curlMapped();

using client::http::Client;
using client::http::NewRequest;
using client::http::ParseStatusLine;
using client::http::Request;
using namespace std::chrono_literals;
using testsupport::AuthServer;
using testsupport::RawHttpServer;
using testsupport::Reply;

// On failure the EXPECT records the error and an empty Request is returned, so the test goes on
// and fails at Post rather than dereferencing an error result.
Request post(const std::string& url, std::string body = "{}") {
    auto r = NewRequest(url, std::move(body));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Request{};
}

// The order matters: libcurl must be absent at start-up, LoadLibrary must succeed (an empty
// optional means no error), and only after that call is libcurl found mapped; probing kLibrary
// again then succeeds as well.
TEST(Library, OpenedOnFirstUse) {
    EXPECT_FALSE(kCurlMappedAtStart);
    EXPECT_FALSE(client::http::LoadLibrary().has_value());
    EXPECT_TRUE(curlMapped());
    EXPECT_FALSE(client::http::ProbeLibrary(client::http::kLibrary).has_value());

    // The loader's own reason follows the colon and differs between systems, so only the prefix is
    // checked.
    auto missing = client::http::ProbeLibrary("libcurl-that-is-not-here.so.4");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->message().starts_with("can't load the HTTP library libcurl-that-is-not-here.so.4: "))
        << missing->message();
    // A library that is there but is not libcurl.
    auto wrong = client::http::ProbeLibrary("libz.so.1");
    // libz loads, but it lacks curl_global_init, so the probe fails with a fixed message.
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(wrong->message(), "the HTTP library libz.so.1 has no curl_global_init (libcurl 7.85 or later is needed)");
}

// An empty reason phrase is replaced by the standard phrase for the code, and a code with no
// standard phrase leaves Status as the bare number. A code that is not three digits, or a protocol
// other than HTTP, gives Code 0 and an empty Status.
TEST(StatusLine, ParsesCodeAndReasonAsSent) {
    struct Case {
        std::string line;
        long code;
        std::string status;
    } cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", 404, "404 Not Found"},
        {"HTTP/1.1 404 Nicht Gefunden\r\n", 404, "404 Nicht Gefunden"},
        {"HTTP/1.0 200 Fine, thanks\r\n", 200, "200 Fine, thanks"},
        {"HTTP/2 204 \r\n", 204, "204 No Content"},  // HTTP/2 has no reason phrase
        {"HTTP/1.1 418\r\n", 418, "418 I'm a teapot"},
        {"HTTP/1.1 599\r\n", 599, "599"},  // no standard phrase either
        {"HTTP/1.1 20\r\n", 0, ""},
        {"HTTP/1.1 2000 OK\r\n", 0, ""},
        {"SIP/2.0 200 OK\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        const auto s = ParseStatusLine(c.line);
        EXPECT_EQ(s.Code, c.code) << c.line;
        EXPECT_EQ(s.Status, c.status) << c.line;
    }
}

// Each URL fails with the same generic message: the empty string, no scheme, a space in the host,
// a bare path, and an embedded NUL. The explicit length 19 keeps the NUL and everything after it
// in the string.
TEST(NewRequest, RefusesWhatIsNotAURL) {
    const std::string urls[] = {"", "://nohost/register", "http://exa mple.com/register", "/register",
                                std::string("http://a\0b/register", 19)};
    for (const std::string& url : urls) {
        auto r = NewRequest(url, "{}");
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().message(), "can't create request");
    }
    // A doubled slash in the path is still a valid URL.
    EXPECT_TRUE(NewRequest("http://127.0.0.1:1//register", "{}").ok());
}

// The body {"a":"b"} is 9 bytes, hence Content-Length 9. Content-Type and Content-Length are
// expected, and none of the headers in the list below may be sent.
TEST(Post, SendsBodyWithOnlyOurContentType) {
    AuthServer server;
    server.SetReply("/x", Reply::Json(200, R"({"ok":true})"));
    Request req = post(server.Address() + "/x", R"({"a":"b"})");
    auto resp = Client{}.Post(req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->StatusCode, 200);
    EXPECT_EQ(resp->Status, "200 OK");
    EXPECT_EQ(resp->Body, R"({"ok":true})");

    const auto got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Method, "POST");
    EXPECT_EQ(got[0].Body, R"({"a":"b"})");
    EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].Header("Content-Length"), "9");
    for (const char* absent : {"Accept", "Expect", "User-Agent", "Connection", "Authorization"}) {
        EXPECT_FALSE(got[0].HasHeader(absent)) << absent;
    }
}

// Setting Close makes the request carry "Connection: close".
TEST(Post, CloseAsksForConnectionClose) {
    AuthServer server;
    server.SetReply("/x", Reply::Json(200, "{}"));
    Request req = post(server.Address() + "/x");
    req.Close = true;
    ASSERT_TRUE(Client{}.Post(req).ok());
    EXPECT_EQ(server.Requests().at(0).Header("Connection"), "close");
}

// A 2 MiB body must arrive whole without an Expect header, so the client never waits for a 100
// Continue before sending it.
TEST(Post, LargeBodyGoesWithoutExpectContinue) {
    AuthServer server;
    server.SetReply("/x", Reply::Json(200, "{}"));
    const std::string big(2 * 1024 * 1024, 'a');
    auto resp = Client{}.Post(post(server.Address() + "/x", big));
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->Status, "200 OK");
    EXPECT_EQ(server.Requests().at(0).Body.size(), big.size());
    EXPECT_FALSE(server.Requests().at(0).HasHeader("Expect"));
}

// Status keeps the reason phrase as sent, and 418 with none gets the standard phrase. An interim
// 100 Continue is skipped and the final 201 is reported. The HTTP/1.0 reply has no Content-Length,
// so its body runs until the connection closes.
TEST(Post, StatusLineFromTheWire) {
    struct Case {
        std::string reply;
        std::string status;
    } cases[] = {
        {"HTTP/1.1 404 Nicht Gefunden\r\nContent-Length: 0\r\n\r\n", "404 Nicht Gefunden"},
        {"HTTP/1.1 418\r\nContent-Length: 0\r\n\r\n", "418 I'm a teapot"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", "201 Created"},
        {"HTTP/1.0 500 Oops\r\n\r\n{\"message\":\"m\"}", "500 Oops"},
    };
    for (const auto& c : cases) {
        RawHttpServer server(c.reply);
        auto resp = Client{}.Post(post(server.Address() + "/x"));
        ASSERT_TRUE(resp.ok()) << resp.error().message();
        EXPECT_EQ(resp->Status, c.status);
    }
}

// An empty reply, a line that is not HTTP, and a body cut short (Content-Length 50 but only 5
// bytes sent) must each fail. Every such message carries the Post "URL": prefix.
TEST(Post, BrokenRepliesAreErrors) {
    const std::string replies[] = {"", "hello there\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":"};
    for (const std::string& reply : replies) {
        RawHttpServer server(reply);
        auto resp = Client{}.Post(post(server.Address() + "/x"));
        ASSERT_FALSE(resp.ok()) << reply;
        EXPECT_NE(resp.error().message().find("Post \"" + server.Address() + "/x\": "), std::string::npos)
            << resp.error().message();
    }
    // The Drop reply from AuthServer must also end in an error.
    AuthServer server;
    server.SetReply("/drop", Reply::Drop(200));
    EXPECT_FALSE(Client{}.Post(post(server.Address() + "/drop")).ok());
}

TEST(Post, ConnectionRefusedIsAnError) {
    // The port belongs to a server destroyed at the end of the block, so nothing is expected to
    // listen there when the request goes out.
    int port = 0;
    {
        AuthServer gone;
        port = gone.Port();
    }
    auto resp = Client{}.Post(post("http://127.0.0.1:" + std::to_string(port) + "/x"));
    ASSERT_FALSE(resp.ok());
    // Matching "onnect" accepts both "Connect" and "connect" in the message.
    EXPECT_NE(resp.error().message().find("onnect"), std::string::npos) << resp.error().message();
}

// A body of exactly kMaxReplyBody bytes is accepted. One byte more, or an endless body, fails with
// a message naming the 4 MiB limit instead of reading without end.
TEST(Post, ReplyBodyIsBounded) {
    AuthServer server;
    server.SetReply("/max", Reply::Json(200, std::string(client::http::kMaxReplyBody, 'x')));
    server.SetReply("/over", Reply::Json(200, std::string(client::http::kMaxReplyBody + 1, 'x')));
    server.SetReply("/endless", Reply::Endless(200));

    auto max = Client{}.Post(post(server.Address() + "/max"));
    ASSERT_TRUE(max.ok()) << max.error().message();
    EXPECT_EQ(max->Body.size(), client::http::kMaxReplyBody);
    for (const char* path : {"/over", "/endless"}) {
        auto resp = Client{}.Post(post(server.Address() + path));
        ASSERT_FALSE(resp.ok()) << path;
        EXPECT_NE(resp.error().message().find("larger than 4 MiB"), std::string::npos) << resp.error().message();
    }
}

// WantBody returns true only for status 500, so the 404 and 200 bodies here are not read. Post
// succeeds with an empty Body instead of reading forever or waiting out the 10 s drip against a 5
// s Timeout.
TEST(Post, UnwantedBodyIsNotWaitedFor) {
    AuthServer server;
    server.SetReply("/endless", Reply::Endless(404));
    server.SetReply("/drip", Reply::Drip(10s, 200));
    for (const char* path : {"/endless", "/drip"}) {
        Request req = post(server.Address() + path);
        req.WantBody = [](long status) { return status == 500; };
        Client client;
        client.Timeout = 5s;
        auto resp = client.Post(req);
        ASSERT_TRUE(resp.ok()) << resp.error().message();
        EXPECT_TRUE(resp->Body.empty());
    }
}

// One 300 ms Timeout must stop both a reply whose headers come late (Slow 30s) and one whose body
// trickles in (Drip 50ms). The limit appears in the message in milliseconds, and the 10 s bound
// shows the call did not wait for the server.
TEST(Post, TimeLimitCoversHeadersAndBody) {
    AuthServer server;
    server.SetReply("/slow", Reply::Slow(30s));
    server.SetReply("/drip", Reply::Drip(50ms));
    Client client;
    client.Timeout = 300ms;
    for (const char* path : {"/slow", "/drip"}) {
        const auto start = std::chrono::steady_clock::now();
        auto resp = client.Post(post(server.Address() + path));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(resp.ok()) << path;
        EXPECT_NE(resp.error().message().find("time limit of 300 ms exceeded"), std::string::npos)
            << resp.error().message();
        EXPECT_LT(took, 10s);
    }
}

// Post runs on a worker thread with the stop token. The cancel must turn into a "context canceled"
// error that is ErrCanceled, and the call must return soon after request_stop.
TEST(Post, CancelEndsASlowAnswerAtOnce) {
    AuthServer server;
    server.SetReply("/slow", Reply::Slow(30s));
    std::stop_source stop;
    std::optional<global::Result<client::http::Response>> result;
    std::chrono::steady_clock::time_point ended;
    std::jthread worker([&] {
        result.emplace(Client{}.Post(post(server.Address() + "/slow"), stop.get_token()));
        ended = std::chrono::steady_clock::now();
    });
    // Waiting until the server has recorded the request makes the stop land during the exchange,
    // not before it; the case before it is tested separately below.
    ASSERT_TRUE(server.WaitForRequests(1));
    const auto cancelled = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_NE(result->error().message().find("context canceled"), std::string::npos) << result->error().message();
    EXPECT_TRUE(result->error().is(global::ErrCanceled));
    // "At once": well under the one-second beat of a progress-callback check.
    EXPECT_LT(ended - cancelled, 500ms);
}

// The token is stopped before Post is called, so the call fails at once and the server records no
// request.
TEST(Post, CancelledBeforeStartSendsNothing) {
    AuthServer server;
    std::stop_source stop;
    stop.request_stop();
    auto resp = Client{}.Post(post(server.Address() + "/x"), stop.get_token());
    ASSERT_FALSE(resp.ok());
    EXPECT_NE(resp.error().message().find("context canceled"), std::string::npos);
    EXPECT_TRUE(resp.error().is(global::ErrCanceled));
    EXPECT_TRUE(server.Requests().empty());
}

// Without CAFile the server's certificate is refused during the handshake, so no request is
// recorded. Trusting the server's CertificateFile lets the same Post succeed.
TEST(Post, HttpsVerifiesTheCertificate) {
    AuthServer server(AuthServer::Scheme::https);
    server.SetReply("/x", Reply::Json(200, "{}"));
    auto refused = Client{}.Post(post(server.Address() + "/x"));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();
    EXPECT_TRUE(server.Requests().empty());

    Client trusting;
    trusting.CAFile = server.CertificateFile();
    auto resp = trusting.Post(post(server.Address() + "/x"));
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->Status, "200 OK");
    EXPECT_EQ(server.Requests().size(), 1u);
}

// 307 and 308 repeat the POST with its body and Content-Type, while 301, 302 and 303 switch to a
// GET with no body. The server is shared across cases, so each case checks the two requests
// recorded after the offset before.
TEST(Redirects, FollowedAsBrowsersDo) {
    AuthServer server;
    server.SetReply("/to", Reply::Json(200, R"({"at":"to"})"));
    struct Case {
        int status;
        std::string method;  // at the new place
        bool bodyResent;
    } cases[] = {
        {307, "POST", true}, {308, "POST", true}, {301, "GET", false}, {302, "GET", false}, {303, "GET", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string from = "/from" + std::to_string(c.status);
        // A relative location, resolved against the URL asked.
        server.SetReply(from, Reply::Redirect(c.status, "/to"));
        const size_t before = server.Requests().size();
        auto resp = Client{}.Post(post(server.Address() + from, R"({"a":"b"})"));
        ASSERT_TRUE(resp.ok()) << resp.error().message();
        EXPECT_EQ(resp->Status, "200 OK");
        EXPECT_EQ(resp->Body, R"({"at":"to"})");
        const auto got = server.Requests();
        ASSERT_EQ(got.size(), before + 2);
        EXPECT_EQ(got[before].Path, from);
        EXPECT_EQ(got[before + 1].Path, "/to");
        EXPECT_EQ(got[before + 1].Method, c.method);
        EXPECT_EQ(got[before + 1].Body, c.bodyResent ? R"({"a":"b"})" : "");
        if (c.bodyResent) {
            EXPECT_EQ(got[before + 1].Header("Content-Type"), "application/json");
        }
    }
}

// /hop/0 to /hop/10 is ten redirects and succeeds. When /hop/10 also redirects, the eleventh
// redirect is refused after 11 recorded requests (/hop/0 to /hop/10), with a fixed message.
TEST(Redirects, AtMostTenHops) {
    AuthServer server;
    // /hop/N sends on to /hop/N+1; the chain ends at /hop/10 with a 200.
    for (int i = 0; i < 11; ++i) {
        server.SetReply("/hop/" + std::to_string(i), Reply::Redirect(307, "/hop/" + std::to_string(i + 1)));
    }
    // Replaces the redirect that the loop set for /hop/10.
    server.SetReply("/hop/10", Reply::Json(200, "{}"));
    auto ten = Client{}.Post(post(server.Address() + "/hop/0"));
    ASSERT_TRUE(ten.ok()) << ten.error().message();
    EXPECT_EQ(ten->Status, "200 OK");

    server.SetReply("/hop/10", Reply::Redirect(307, "/hop/11"));
    server.SetReply("/hop/11", Reply::Json(200, "{}"));
    const size_t before = server.Requests().size();
    auto eleven = Client{}.Post(post(server.Address() + "/hop/0"));
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error().message(), "Post \"" + server.Address() + "/hop/0\": stopped after 10 redirects");
    EXPECT_EQ(server.Requests().size(), before + 11);  // "/hop/11" is never asked
}

// A redirect from https to http is refused before the plain server is asked, and so is a redirect
// to a scheme other than http or https. A redirect from http to https is followed.
TEST(Redirects, NeverFromHttpsToHttpNorToOtherSchemes) {
    AuthServer plain;
    plain.SetReply("/x", Reply::Json(200, "{}"));
    AuthServer tls(AuthServer::Scheme::https);
    tls.SetReply("/down", Reply::Redirect(307, plain.Address() + "/x"));
    tls.SetReply("/ftp", Reply::Redirect(301, "ftp://127.0.0.1/x"));
    tls.SetReply("/x", Reply::Json(200, R"({"tls":true})"));
    plain.SetReply("/up", Reply::Redirect(307, tls.Address() + "/x"));
    Client client;
    client.CAFile = tls.CertificateFile();

    auto down = client.Post(post(tls.Address() + "/down"));
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error().message(),
              "Post \"" + tls.Address() + "/down\": refused a redirect from https to http (" + plain.Address() + "/x)");
    EXPECT_TRUE(plain.Requests().empty());

    auto ftp = client.Post(post(tls.Address() + "/ftp"));
    ASSERT_FALSE(ftp.ok());
    EXPECT_EQ(ftp.error().message(), "Post \"" + tls.Address() + "/ftp\": refused a redirect to ftp://127.0.0.1/x");

    // Up to TLS is fine.
    auto up = client.Post(post(plain.Address() + "/up"));
    ASSERT_TRUE(up.ok()) << up.error().message();
    EXPECT_EQ(up->Body, R"({"tls":true})");
}

// Each hop takes 200 ms, under the 300 ms limit alone, but the two together take 400 ms. That
// shows the limit covers the whole Post rather than each hop.
TEST(Redirects, ShareTheOneTimeLimit) {
    AuthServer server;
    server.SetReply("/first", Reply::Slow(200ms, Reply::Redirect(307, "/second")));
    server.SetReply("/second", Reply::Slow(200ms, Reply::Json(200, "{}")));
    Client client;
    client.Timeout = 300ms;  // each hop alone would make it
    auto resp = client.Post(post(server.Address() + "/first"));
    ASSERT_FALSE(resp.ok());
    EXPECT_NE(resp.error().message().find("time limit of 300 ms exceeded"), std::string::npos)
        << resp.error().message();
}

// For both schemes, Posts given the same Connection come from one client port, which means one TCP
// connection. A Post without it opens its own connection. A request with Close uses the kept
// connection and ends it, so the next one connects anew. Six requests are recorded: 0 to 2 kept, 3
// fresh, 4 closing, 5 new.
TEST(Connection, KeptBetweenRequestsToOneServer) {
    for (auto scheme : {AuthServer::Scheme::http, AuthServer::Scheme::https}) {
        AuthServer server(scheme);
        server.SetReply("/x", Reply::Json(200, "{}"));
        Client client;
        client.CAFile = server.CertificateFile();
        client::http::Connection connection;
        for (int i = 0; i < 3; ++i) {
            auto resp = client.Post(post(server.Address() + "/x", "{\"n\":" + std::to_string(i) + "}"), connection);
            ASSERT_TRUE(resp.ok()) << resp.error().message();
        }
        // One fresh exchange and one that asks to close, for contrast.
        ASSERT_TRUE(client.Post(post(server.Address() + "/x")).ok());
        Request closing = post(server.Address() + "/x");
        closing.Close = true;
        ASSERT_TRUE(client.Post(closing, connection).ok());
        ASSERT_TRUE(client.Post(post(server.Address() + "/x"), connection).ok());

        const auto got = server.Requests();
        ASSERT_EQ(got.size(), 6u);
        // The bytes are those of a plain request.
        EXPECT_EQ(got[1].Body, R"({"n":1})");
        EXPECT_EQ(got[1].Header("Content-Type"), "application/json");
        // Requests over a kept connection carry no Connection header of their own.
        EXPECT_FALSE(got[1].HasHeader("Connection"));
        EXPECT_EQ(got[0].RemotePort, got[1].RemotePort);
        EXPECT_EQ(got[1].RemotePort, got[2].RemotePort);
        EXPECT_NE(got[3].RemotePort, got[2].RemotePort);
        // Close goes over the kept connection and ends it; the next request opens another.
        EXPECT_EQ(got[4].RemotePort, got[2].RemotePort);
        EXPECT_EQ(got[4].Header("Connection"), "close");
        EXPECT_NE(got[5].RemotePort, got[4].RemotePort);
    }
}

// A Connection last used with another server, and then one closed by a "Connection: close" reply,
// must still give successful Posts by reconnecting. After that, Timeout and cancellation still
// apply on the reused Connection, and it still works afterwards.
TEST(Connection, ServerThatClosesIsReconnectedAndLimitsStay) {
    AuthServer server;
    server.SetReply("/x", Reply::Json(200, "{}"));
    client::http::Connection connection;
    ASSERT_TRUE(Client{}.Post(post(server.Address() + "/x"), connection).ok());
    {
        // A server that went away and came back on another port: the kept connection is useless.
        RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        auto resp = Client{}.Post(post(raw.Address() + "/x"), connection);
        ASSERT_TRUE(resp.ok()) << resp.error().message();
        auto again = Client{}.Post(post(raw.Address() + "/x"), connection);
        ASSERT_TRUE(again.ok()) << again.error().message();
        EXPECT_EQ(raw.Requests().size(), 2u);
    }
    server.SetReply("/slow", Reply::Slow(30s));
    Client client;
    client.Timeout = 300ms;
    auto slow = client.Post(post(server.Address() + "/slow"), connection);
    ASSERT_FALSE(slow.ok());
    EXPECT_NE(slow.error().message().find("time limit of 300 ms exceeded"), std::string::npos);

    std::stop_source stop;
    stop.request_stop();
    auto canceled = Client{}.Post(post(server.Address() + "/x"), connection, stop.get_token());
    ASSERT_FALSE(canceled.ok());
    EXPECT_TRUE(canceled.error().is(global::ErrCanceled));
    ASSERT_TRUE(Client{}.Post(post(server.Address() + "/x"), connection).ok());
}

}  // namespace
