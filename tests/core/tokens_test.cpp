// The two token list exchanges: "/updateTokens" and "/getRemovedTokens".
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/removedtokens/removedtokens.h"
#include "client/updatetokens/updatetokens.h"
#include "support/auth_server.h"

namespace {

using client::removedtokens::convertRTanswer;
using client::removedtokens::prepareRTbody;
using client::removedtokens::RemovedToken;
using client::removedtokens::RemovedTokens;
using client::updatetokens::convertPushBody;
using client::updatetokens::PendingRequest;
using client::updatetokens::preparePushBody;
using client::updatetokens::UpdateTokenClient;
using namespace std::chrono_literals;
using testsupport::AuthServer;
using testsupport::RawHttpServer;
using testsupport::Reply;

// Request bodies keep the list as given: no sorting, no removal of duplicates and no dropping of
// empty identifiers. Only the member name differs between the two exchanges.
TEST(TokenLists, BodiesKeepOrderDuplicatesAndEmptyIdentifiers) {
    const std::vector<std::string> tokens = {"b", "", "a", "b", "<&>"};
    EXPECT_EQ(preparePushBody(tokens), R"({"availableTokens":["b","","a","b","\u003c\u0026\u003e"]})");
    EXPECT_EQ(prepareRTbody(tokens), R"({"tokenUIDs":["b","","a","b","\u003c\u0026\u003e"]})");
    // An empty list still sends the member, with an empty array.
    EXPECT_EQ(preparePushBody({}), R"({"availableTokens":[]})");
}

// convertPushBody takes the body, the numeric status and the status line. Extra members are
// ignored, and a fractional time is cut to whole seconds, so 1715943790.97 gives 1715943790.
// Missing sessionID, metadata and time read as empty or zero. A bad element is left out and logged
// while the rest are kept. A missing or non-array list, and JSON that is invalid or not an object,
// fail the whole reply; on a 500 the message member is used when present.
TEST(TokenLists, PendingRequestReplies) {
    struct Case {
        std::string name;
        long code;
        std::string status;
        std::string body;
        std::optional<std::vector<PendingRequest>> want;  // nullopt: error
        std::string error;
        std::string logged = {};  // part of the log line of a skipped request
    } cases[] = {
        {"empty list", 200, "200 OK", R"({"availableTokens":[]})", std::vector<PendingRequest>{}, ""},
        {"two requests", 200, "200 OK",
         R"({"availableTokens":[{"tokenUID":"t1","sessionID":"s1","metadata":"Login from 10.0.0.1","time":1715943789,"x":[1]},)"
         R"({"tokenUID":"t2","sessionID":"s2","metadata":"","time":1715943790.97}],"other":1})",
         std::vector<PendingRequest>{{"t1", "s1", "Login from 10.0.0.1", 1715943789}, {"t2", "s2", "", 1715943790}},
         ""},
        {"missing and null members read as empty", 200, "200 OK",
         R"({"availableTokens":[{"tokenUID":"t1","metadata":null}]})", std::vector<PendingRequest>{{"t1", "", "", 0}},
         ""},
        // A request that names no token is nobody's: left out and logged, never read as "".
        {"tokenUID missing", 200, "200 OK", R"({"availableTokens":[{},{"tokenUID":"t"}]})",
         std::vector<PendingRequest>{{"t", "", "", 0}}, "",
         R"(skipped a login request: element 0 of "availableTokens" in the reply has no "tokenUID")"},
        {"tokenUID null", 200, "200 OK", R"({"availableTokens":[{"tokenUID":null,"sessionID":"s"}]})",
         std::vector<PendingRequest>{}, "", R"(element 0 of "availableTokens" in the reply has no "tokenUID")"},
        {"tokenUID empty", 200, "200 OK", R"({"availableTokens":[{"tokenUID":"","sessionID":"s"}]})",
         std::vector<PendingRequest>{}, "", R"(element 0 of "availableTokens" in the reply has no "tokenUID")"},
        {"list missing", 200, "200 OK", R"({"tokens":[]})", std::nullopt, R"(the reply has no "availableTokens" list)"},
        {"list null", 200, "200 OK", R"({"availableTokens":null})", std::nullopt,
         R"(the reply has no "availableTokens" list)"},
        {"list not an array", 200, "200 OK", R"({"availableTokens":{"tokenUID":"t"}})", std::nullopt,
         R"("availableTokens" in the reply is an object, not an array)"},
        // One bad request does not hide the others: it is left out and logged.
        {"element not an object", 200, "200 OK", R"({"availableTokens":[{"tokenUID":"t"},"t2",{"tokenUID":"t3"}]})",
         std::vector<PendingRequest>{{"t", "", "", 0}, {"t3", "", "", 0}}, "",
         R"(skipped a login request: element 1 of "availableTokens" in the reply is a string, not an object)"},
        {"tokenUID a number", 200, "200 OK", R"({"availableTokens":[{"tokenUID":7},{"tokenUID":"t"}]})",
         std::vector<PendingRequest>{{"t", "", "", 0}}, "",
         R"("tokenUID" of element 0 of "availableTokens" in the reply is a number, not a string)"},
        {"metadata an object", 200, "200 OK", R"({"availableTokens":[{"tokenUID":"t","metadata":{}}]})",
         std::vector<PendingRequest>{}, "",
         R"("metadata" of element 0 of "availableTokens" in the reply is an object, not a string)"},
        {"sessionID an array", 200, "200 OK", R"({"availableTokens":[{"tokenUID":"t","sessionID":["s"]}]})",
         std::vector<PendingRequest>{}, "",
         R"("sessionID" of element 0 of "availableTokens" in the reply is an array, not a string)"},
        {"time a string", 200, "200 OK", R"({"availableTokens":[{"tokenUID":"t","time":"1715943789"}]})",
         std::vector<PendingRequest>{}, "",
         R"("time" of element 0 of "availableTokens" in the reply is a string, not a number)"},
        {"time out of range", 200, "200 OK", R"({"availableTokens":[{"tokenUID":"t","time":1e300}]})",
         std::vector<PendingRequest>{}, "", R"("time" of element 0 of "availableTokens" in the reply is out of range)"},
        {"time too large", 200, "200 OK", R"({"availableTokens":[{"tokenUID":"t","time":18446744073709551615}]})",
         std::vector<PendingRequest>{}, "", R"("time" of element 0 of "availableTokens" in the reply is out of range)"},
        {"200 not JSON", 200, "200 OK", "<html></html>", std::nullopt, "invalid JSON in the reply: "},
        {"200 a string", 200, "200 OK", R"("availableTokens")", std::nullopt,
         "the reply is a string, not a JSON object"},
        {"500 message", 500, "500 Internal Server Error", R"({"message":"no such tokens"})", std::nullopt,
         "no such tokens"},
        {"500 no message", 500, "500 Internal Server Error", R"({"error":"x"})", std::nullopt,
         "500 Internal Server Error"},
        {"500 not JSON", 500, "500 Internal Server Error", "", std::nullopt, "invalid JSON in the reply: "},
        {"404", 404, "404 Not Found", R"({"availableTokens":[]})", std::nullopt, "404 Not Found"},
        {"502", 502, "502 Bad Gateway", "<html>", std::nullopt, "502 Bad Gateway"},
    };
    // Standard error is captured around each call so the skip lines can be matched; a case with no
    // logged part must print nothing.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto got = convertPushBody(c.body, c.code, c.status);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.logged.empty()) {
            EXPECT_EQ(log, "") << c.name;
        } else {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
        }
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, *c.want) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            // Error texts ending in ": " are prefixes, since the JSON parser's own detail follows
            // them.
            if (c.error.ends_with(": ")) {
                EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.name << ": " << got.error().message();
            } else {
                EXPECT_EQ(got.error().message(), c.error) << c.name;
            }
        }
    }
}

// A server that sends thousands of malformed requests every cycle gets a few log lines, not
// one per request; the good ones still come through.
TEST(TokenLists, ManySkippedRequestsLogAFewLines) {
    // 5,000 numbers, none of them an object, then one good request at index 5,000.
    std::string body = R"({"availableTokens":[)";
    for (int i = 0; i < 5'000; ++i) body += "7,";
    body += R"({"tokenUID":"t"}]})";
    testing::internal::CaptureStderr();
    auto got = convertPushBody(body, 200, "200 OK");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, (std::vector<PendingRequest>{{"t", "", "", 0}}));
    // Four lines: one for each of elements 0, 1 and 2, then one summary for the other 4,997.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
    EXPECT_NE(log.find("element 2 of"), std::string::npos) << log;
    EXPECT_EQ(log.find("element 3 of"), std::string::npos) << log;
    EXPECT_NE(log.find("skipped 4997 more login requests of the reply"), std::string::npos) << log;
}

// convertRTanswer reads the tokens member by the same rules: extra members such as reason are
// ignored. A null message on a 500 falls back to the status line.
TEST(TokenLists, RemovedTokenReplies) {
    struct Case {
        std::string name;
        long code;
        std::string status;
        std::string body;
        std::optional<std::vector<RemovedToken>> want;
        std::string error;
        std::string logged = {};  // part of the log line of a skipped element
    } cases[] = {
        {"empty list", 200, "200 OK", R"({"tokens":[]})", std::vector<RemovedToken>{}, ""},
        {"two tokens", 200, "200 OK", R"({"tokens":[{"tokenUID":"t1","reason":"x"},{"tokenUID":"t2"}]})",
         std::vector<RemovedToken>{{"t1"}, {"t2"}}, ""},
        {"list missing", 200, "200 OK", R"({"availableTokens":[]})", std::nullopt, R"(the reply has no "tokens" list)"},
        {"list a number", 200, "200 OK", R"({"tokens":3})", std::nullopt,
         R"("tokens" in the reply is a number, not an array)"},
        // Elements that name no token are left out and logged, as the login requests are; the
        // others are still withdrawn.
        {"element an array", 200, "200 OK", R"({"tokens":[["t1"],{"tokenUID":"t2"}]})",
         std::vector<RemovedToken>{{"t2"}}, "",
         R"(skipped a withdrawn token: element 0 of "tokens" in the reply is an array, not an object)"},
        {"tokenUID a bool", 200, "200 OK", R"({"tokens":[{"tokenUID":true}]})", std::vector<RemovedToken>{}, "",
         R"("tokenUID" of element 0 of "tokens" in the reply is a boolean, not a string)"},
        {"tokenUID missing", 200, "200 OK", R"({"tokens":[{}]})", std::vector<RemovedToken>{}, "",
         R"(skipped a withdrawn token: element 0 of "tokens" in the reply has no "tokenUID")"},
        {"tokenUID null", 200, "200 OK", R"({"tokens":[{"tokenUID":"t1"},{"tokenUID":null}]})",
         std::vector<RemovedToken>{{"t1"}}, "", R"(element 1 of "tokens" in the reply has no "tokenUID")"},
        {"tokenUID empty", 200, "200 OK", R"({"tokens":[{"tokenUID":""}]})", std::vector<RemovedToken>{}, "",
         R"(element 0 of "tokens" in the reply has no "tokenUID")"},
        {"500 message", 500, "500 Internal Server Error", R"({"message":"db down"})", std::nullopt, "db down"},
        {"500 message null", 500, "500 Internal Server Error", R"({"message":null})", std::nullopt,
         "500 Internal Server Error"},
        {"404", 404, "404 Not Found", "", std::nullopt, "404 Not Found"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto got = convertRTanswer(c.body, c.code, c.status);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.logged.empty()) {
            EXPECT_EQ(log, "") << c.name;
        } else {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
        }
        if (c.want) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, *c.want) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            // Unlike the login request errors, every expected error here is matched whole.
            EXPECT_EQ(got.error().message(), c.error) << c.name;
        }
    }
}

// Both exchanges seen the same way: the token identifiers of the list, or the error text.
struct Outcome {
    // nullopt when the exchange failed; error then holds its text.
    std::optional<std::vector<std::string>> tokens;
    std::string error;
    std::string address;  // echoed by "/updateTokens" only
};

// One exchange: its path, the member it sends, the member it reads, its own error for an empty
// address, and a call that runs it.
struct Exchange {
    std::string name;
    std::string path;
    std::string requestMember;
    std::string replyMember;
    std::string emptyAddressError;
    // The call takes a time limit, the server address and the tokens to send.
    std::function<Outcome(std::chrono::milliseconds, const std::string&, const std::vector<std::string>&)> call;
};

std::vector<Exchange> exchanges() {
    return {
        {"updateTokens", "/updateTokens", "availableTokens", "availableTokens", "address is empty",
         [](std::chrono::milliseconds limit, const std::string& address, const std::vector<std::string>& tokens) {
             // A fresh client for each call, with the given limit set on it.
             UpdateTokenClient c;
             c.Client.Timeout = limit;
             auto r = c.UpdateTokensRequest(address, tokens);
             Outcome o;
             o.address = r.Address;
             // Requests and Err are expected never to be both set and never both empty.
             if (r.Err) o.error = r.Err->message();
             if (r.Requests) {
                 EXPECT_FALSE(r.Err.has_value());
                 o.tokens.emplace();
                 for (const auto& p : *r.Requests) o.tokens->push_back(p.TokenUID);
             } else {
                 EXPECT_TRUE(r.Err.has_value());
             }
             return o;
         }},
        {"getRemovedTokens", "/getRemovedTokens", "tokenUIDs", "tokens", "empty address",
         [](std::chrono::milliseconds limit, const std::string& address, const std::vector<std::string>& tokens) {
             RemovedTokens c;
             c.Client.Timeout = limit;
             auto r = c.RemoveTokensRequest(address, tokens);
             Outcome o;
             // This result carries no address, so the one passed in is copied to keep Outcome the
             // same for both exchanges.
             o.address = address;
             if (!r.ok()) {
                 o.error = r.error().message();
             } else {
                 o.tokens.emplace();
                 for (const auto& t : *r) o.tokens->push_back(t.TokenUID);
             }
             return o;
         }},
    };
}

// Each exchange runs against its own loopback server, which records the requests it receives.
TEST(TokenListExchanges, AgainstTheLoopbackServer) {
    for (const auto& ex : exchanges()) {
        SCOPED_TRACE(ex.name);
        AuthServer server;
        const std::vector<std::string> tokens = {"t1", "t2"};
        const auto call = [&](const std::string& address) { return ex.call(5s, address, tokens); };

        // The reply names only t2 of the two tokens sent, so the result must come from the reply,
        // not from the request.
        server.SetReply(ex.path, Reply::Json(200, "{\"" + ex.replyMember + R"(":[{"tokenUID":"t2"}]})"));
        Outcome o = call(server.Address());
        // Asserted, because the checks after it read the optional.
        ASSERT_TRUE(o.tokens.has_value()) << o.error;
        EXPECT_EQ(*o.tokens, std::vector<std::string>{"t2"});
        EXPECT_EQ(o.address, server.Address());
        auto requests = server.Requests();
        // One call must reach the server exactly once.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Path, ex.path);
        EXPECT_EQ(requests[0].Body, "{\"" + ex.requestMember + R"(":["t1","t2"]})");
        EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
        EXPECT_FALSE(requests[0].HasHeader("Connection"));

        server.SetReply(ex.path, Reply::Json(200, "{\"" + ex.replyMember + "\":[]}"));
        o = call(server.Address());
        ASSERT_TRUE(o.tokens.has_value()) << o.error;
        EXPECT_TRUE(o.tokens->empty());

        // With a trailing slash on the address, the path is appended unchanged, so the request
        // goes to a double-slash path.
        server.SetReply("/" + ex.path, Reply::Json(200, "{\"" + ex.replyMember + "\":[]}"));
        o = call(server.Address() + "/");
        EXPECT_TRUE(o.tokens.has_value()) << o.error;
        EXPECT_EQ(server.Requests().back().Path, "/" + ex.path);

        // The empty address and the malformed one both fail before anything reaches the server;
        // the unchanged count checks this.
        const size_t sent = server.Requests().size();
        o = call("");
        // Each exchange has its own error text for an empty address, and no address is reported.
        EXPECT_EQ(o.error, ex.emptyAddressError);
        EXPECT_EQ(o.address, "");
        o = call("http://exa mple.com");
        EXPECT_EQ(o.error, "can't create request");
        EXPECT_EQ(server.Requests().size(), sent);

        // Each failing reply is matched by part of its error text: the server's message, the
        // status line even when the body never ends, the JSON prefix, the 4 MiB body limit, and a
        // text with Post and a quote when the reply is dropped.
        const std::pair<Reply, std::string> replies[] = {
            {Reply::Json(500, R"({"message":"unknown server"})"), "unknown server"},
            {Reply::Endless(404), "404 Not Found"},
            {Reply::Text(200, "<html>"), "invalid JSON in the reply: "},
            {Reply::Endless(200), "reply body larger than 4 MiB"},
            {Reply::Drop(200), "Post \""},
        };
        for (const auto& [reply, error] : replies) {
            server.SetReply(ex.path, reply);
            o = call(server.Address());
            EXPECT_FALSE(o.tokens.has_value());
            EXPECT_NE(o.error.find(error), std::string::npos) << o.error;
            // The address is reported even when the call fails.
            EXPECT_EQ(o.address, server.Address());
        }

        // A server with a reason phrase of its own: the error is the status line as received, not
        // a standard phrase for 404.
        RawHttpServer raw("HTTP/1.1 404 Nicht Gefunden\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(call(raw.Address()).error, "404 Nicht Gefunden");
    }
}

TEST(TokenListExchanges, TimeLimitAndCertificates) {
    for (const auto& ex : exchanges()) {
        SCOPED_TRACE(ex.name);
        AuthServer server;
        // With a 300 ms limit, the call must end with the time-limit error, which names the limit
        // in milliseconds.
        server.SetReply(ex.path, Reply::Drip(50ms));
        Outcome o = ex.call(300ms, server.Address(), {"t"});
        EXPECT_NE(o.error.find("time limit of 300 ms exceeded"), std::string::npos) << o.error;

        // A TLS server whose certificate the client has not been given. The call must fail with a
        // certificate error, and no request is recorded.
        AuthServer tls(AuthServer::Scheme::https);
        tls.SetReply(ex.path, Reply::Json(200, "{\"" + ex.replyMember + "\":[]}"));
        o = ex.call(5s, tls.Address(), {"t"});
        EXPECT_NE(o.error.find("certificate"), std::string::npos) << o.error;
        EXPECT_TRUE(tls.Requests().empty());
    }
}

// With a PollConnection passed in, successive cycles reuse one connection, over plain HTTP and
// over TLS. The client is given the server's certificate file so the TLS run can connect.
TEST(TokenListExchanges, PollCyclesKeepOneConnection) {
    for (auto scheme : {AuthServer::Scheme::http, AuthServer::Scheme::https}) {
        AuthServer server(scheme);
        server.SetReply("/updateTokens",
                        Reply::Json(200, R"({"availableTokens":[{"tokenUID":"t1","sessionID":"s"}]})"));
        UpdateTokenClient client;
        client.Client.CAFile = server.CertificateFile();
        client::updatetokens::PollConnection connection;
        for (int cycle = 0; cycle < 2; ++cycle) {
            auto r = client.UpdateTokensRequest(server.Address(), {"t1", "t2"}, connection);
            ASSERT_FALSE(r.Err.has_value()) << r.Err->message();
            ASSERT_TRUE(r.Requests.has_value());
            EXPECT_EQ(r.Requests->size(), 1u);
            EXPECT_EQ(r.Address, server.Address());
        }
        // A cycle without a kept connection, to compare the bytes sent.
        ASSERT_FALSE(client.UpdateTokensRequest(server.Address(), {"t1", "t2"}).Err.has_value());

        const auto got = server.Requests();
        ASSERT_EQ(got.size(), 3u);
        // The first two cycles share a client port, so they used one connection; the third had no
        // connection passed and opened another.
        EXPECT_EQ(got[0].RemotePort, got[1].RemotePort);
        EXPECT_NE(got[1].RemotePort, got[2].RemotePort);
        for (const auto& request : got) {
            EXPECT_EQ(request.Path, "/updateTokens");
            // Keeping the connection must not change what is sent: the path, body and header count
            // all match the third request.
            EXPECT_EQ(request.Body, got[2].Body);
            EXPECT_EQ(request.Headers.size(), got[2].Headers.size());
            EXPECT_EQ(request.Header("Content-Type"), "application/json");
            EXPECT_FALSE(request.HasHeader("Connection"));
        }

        // A stopped cycle ends at once as a cancel.
        std::stop_source stop;
        // The stop is requested before the call, so the call must fail as canceled and send
        // nothing, which leaves the count at three.
        stop.request_stop();
        auto canceled = client.UpdateTokensRequest(server.Address(), {"t1"}, connection, stop.get_token());
        ASSERT_TRUE(canceled.Err.has_value());
        EXPECT_TRUE(canceled.Err->is(global::ErrCanceled));
        EXPECT_EQ(server.Requests().size(), 3u);
    }
}

}  // namespace
