/*
 * Tests the answer a ZivaDezaClient sends to confirm or decline a push login, and how it reads the
 * reply. choiseAnswer builds the JSON body and signs "tokenUID:sessionID:accepted", plus ":totp"
 * when accepted, with HMAC-SHA-256 keyed by the authkey text and base64-encoded by hmacString. A
 * confirmation also carries a local deviceTime that is not signed. convertAnswerPushBody turns the
 * status and body into an optional error. UserAnswerRequest posts the body to the address plus
 * "/acceptToken" on a local AuthServer, with the client's Now fixed to kNow so request bodies can
 * be rebuilt exactly.
 */
#include "client/zivadeza/zivadezaanswer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "support/auth_server.h"

namespace {

using client::zivadeza::AnswerMap;
using client::zivadeza::choiseAnswer;
using client::zivadeza::convertAnswerPushBody;
using client::zivadeza::deviceTime;
using client::zivadeza::formatDeviceTime;
using client::zivadeza::hmacString;
using client::zivadeza::ZivaDezaClient;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using testsupport::AuthServer;
using testsupport::HmacSha256Base64;
using testsupport::RawHttpServer;
using testsupport::Reply;

// 2024-05-17T11:03:09.271999Z
const system_clock::time_point kNow = system_clock::time_point(1715943789271999us);

// With these values a confirmation signs "tok:s1:true:123456" and a decline signs "tok:s1:false",
// both keyed by "k3y". The address is wrapped in SecretText.
AnswerMap answer(const std::string& address) {
    return {{"address", global::SecretText(address)},
            {"tokenUID", "tok"},
            {"sessionID", "s1"},
            {"authkey", "k3y"},
            {"totp", "123456"}};
}

// The signature, or the error text when there is none.
std::string sign(std::string_view message, std::string_view key) {
    // The result is flattened to a string so a failed signature shows up in EXPECT_EQ as its error
    // text.
    auto got = hmacString(message, key);
    return got.ok() ? *got : "error: " + got.error().message();
}

TEST(ZivaDeza, HmacIsBase64OfHmacSha256OverTheKeyTextsBytes) {
    // RFC 4231, test case 2.
    EXPECT_EQ(sign("what do ya want for nothing?", "Jefe"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
    // An empty key still produces a signature, not an error.
    EXPECT_EQ(sign("tok:s1:false", ""), "s5h080OA8VusxMlaYZhDHzCVrgCe2ql4U6/0B6N0JIw=");
    // The key is not decoded from base32 or base64, whatever it looks like.
    EXPECT_EQ(sign("m", "JBSWY3DPEHPK3PXP"), HmacSha256Base64("JBSWY3DPEHPK3PXP", "m"));
    // A 200-byte key is longer than the 64-byte HMAC block, so it is hashed first; the result must
    // still match the reference helper.
    EXPECT_EQ(sign("m", std::string(200, 'k')), HmacSha256Base64(std::string(200, 'k'), "m"));
}

TEST(ZivaDeza, HmacFailureIsAnErrorNotAnEmptySignature) {
    // A library context whose only provider is the null one has no HMAC at all.
    struct LibraryContext {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        OSSL_PROVIDER* none = OSSL_PROVIDER_load(ctx, "null");
        // The provider is unloaded before the context that owns it is freed.
        ~LibraryContext() {
            OSSL_PROVIDER_unload(none);
            OSSL_LIB_CTX_free(ctx);
        }
    } library;
    ASSERT_NE(library.none, nullptr);
    // The third argument makes hmacString sign inside this library context instead of the default
    // one.
    auto got = hmacString("tok:s1:true:123456", "k3y", library.ctx);
    // The streamed *got runs only when the assertion fails, that is when got holds a value, so the
    // dereference is valid.
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_EQ(got.error().message(), "can't sign the answer: HMAC-SHA-256 failed");
}

// The format is date, time, a comma and milliseconds, then ±HH:MM; the offset in seconds is added
// to UTC before formatting. kNow's 271999 µs prints as 271, and +14 h moves past midnight to the
// next day. At -1 ms the time goes to the previous second with 999 ms, so the split floors rather
// than truncating toward zero.
TEST(ZivaDeza, DeviceTimeFormat) {
    struct Case {
        system_clock::time_point t;
        int32_t offset;
        std::string want;
    } cases[] = {
        {kNow, 3 * 3600, "2024-05-17 14:03:09,271+03:00"},
        {kNow, 0, "2024-05-17 11:03:09,271+00:00"},
        {kNow, -(5 * 3600 + 30 * 60), "2024-05-17 05:33:09,271-05:30"},
        {kNow, 14 * 3600, "2024-05-18 01:03:09,271+14:00"},
        {system_clock::time_point(999ms), 0, "1970-01-01 00:00:00,999+00:00"},  // truncated, not rounded
        {system_clock::time_point(-1ms), 0, "1969-12-31 23:59:59,999+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDeviceTime(c.t, c.offset), c.want);
}

TEST(ZivaDeza, DeviceTimeUsesTheLocalZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "XYZ-3", 1);
    ::tzset();
    EXPECT_EQ(deviceTime(kNow), "2024-05-17 14:03:09,271+03:00");
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(deviceTime(kNow), "2024-05-17 11:03:09,271+00:00");
    // The previous TZ, or its absence, is put back so later tests see the original zone.
    if (old != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// Keys come in this order, and a decline omits valueotp and deviceTime. Missing map keys read as
// empty, giving the message "::true:". JSON escaping applies only to the body text: the HMAC is
// taken over the raw bytes.
TEST(ZivaDeza, BodiesByteForByte) {
    const std::string dt = deviceTime(kNow);
    struct Case {
        std::string name;
        AnswerMap in;
        bool accepted;
        std::string want;
    } cases[] = {
        {"confirm", answer("a"), true,
         R"({"tokenUID":"tok","accepted":true,"valueotp":"123456","sessionID":"s1","hmac":")" +
             HmacSha256Base64("k3y", "tok:s1:true:123456") + R"(","deviceTime":")" + dt + R"("})"},
        {"decline", answer("a"), false,
         R"({"tokenUID":"tok","accepted":false,"sessionID":"s1","hmac":")" + HmacSha256Base64("k3y", "tok:s1:false") +
             R"("})"},
        {"missing keys read as empty",
         {},
         true,
         R"({"tokenUID":"","accepted":true,"valueotp":"","sessionID":"","hmac":")" + HmacSha256Base64("", "::true:") +
             R"(","deviceTime":")" + dt + R"("})"},
        {"escaped text, raw bytes signed",
         {{"tokenUID", "a\"<b"}, {"sessionID", "s\\1"}, {"authkey", "k"}},
         false,
         R"({"tokenUID":"a\"\u003cb","accepted":false,"sessionID":"s\\1","hmac":")" +
             HmacSha256Base64("k", "a\"<b:s\\1:false") + R"("})"},
    };
    for (const auto& c : cases) {
        auto body = choiseAnswer(c.in, c.accepted, kNow);
        ASSERT_TRUE(body.ok()) << c.name;
        EXPECT_EQ(*body, c.want) << c.name;
    }
}

TEST(ZivaDeza, DeviceTimeIsNotSigned) {
    auto a = choiseAnswer(answer("a"), true, kNow);
    // Only the clock differs between the two bodies. The bodies must differ through deviceTime
    // while the signatures stay equal.
    auto b = choiseAnswer(answer("a"), true, kNow + 1500ms);
    ASSERT_TRUE(a.ok() && b.ok());
    auto hmacOf = [](const std::string& body) {
        // The +8 skips the 8 characters of "hmac":", and 44 is the base64 length of a 32-byte
        // digest: ceil(32/3)*4.
        const size_t at = body.find("\"hmac\":\"") + 8;
        return body.substr(at, 44);
    };
    EXPECT_EQ(hmacOf(*a), hmacOf(*b));
    EXPECT_NE(*a, *b);
}

// Only status 200 succeeds, and its body is ignored even when it is not JSON. A "message" string
// is honoured only on 500; on 404 the status text is used. A 500 with no message or a non-string
// one falls back to the status. Only prefixes are compared, because a parse error is followed by
// parser detail.
TEST(ZivaDeza, ReplyRules) {
    struct Case {
        long code;
        std::string status;
        std::string body;
        std::string error;  // empty: success
    } cases[] = {
        {200, "200 OK", "", ""},
        {200, "200 OK", "not JSON at all", ""},
        {201, "201 Created", "{}", "Server error, status: 201 Created"},
        {204, "204 No Content", "", "Server error, status: 204 No Content"},
        {404, "404 Not Found", R"({"message":"x"})", "Server error, status: 404 Not Found"},
        {500, "500 Internal Server Error", R"({"message":"session expired"})", "session expired"},
        {500, "500 Internal Server Error", "{}", "Server error, status: 500 Internal Server Error"},
        {500, "500 Internal Server Error", R"({"message":42})", "Server error, status: 500 Internal Server Error"},
        {500, "500 Internal Server Error", "<html>", "invalid JSON in the reply: "},
        {500, "500 Internal Server Error", "[\"message\"]", "the reply is an array, not a JSON object"},
    };
    for (const auto& c : cases) {
        auto err = convertAnswerPushBody(c.body, c.code, c.status);
        if (c.error.empty()) {
            EXPECT_FALSE(err.has_value()) << c.status << " " << c.body;
        } else {
            ASSERT_TRUE(err.has_value()) << c.status << " " << c.body;
            EXPECT_TRUE(err->message().starts_with(c.error)) << err->message();
        }
    }
}

class ZivaDezaExchange : public ::testing::Test {
protected:
    ZivaDezaExchange() {
        // Fixing Now makes every request body equal to choiseAnswer(..., kNow), which the checks
        // below rebuild.
        client.Now = [] { return kNow; };
    }

    AuthServer server;
    ZivaDezaClient client;
};

TEST_F(ZivaDezaExchange, ConfirmAndDeclineReachTheServerSigned) {
    // The server checks the signature as its own side would.
    server.SetHandler("/acceptToken", [](const testsupport::RecordedRequest& r) {
        const auto j = nlohmann::json::parse(r.Body);
        std::string message = j["tokenUID"].get<std::string>() + ":" + j["sessionID"].get<std::string>() + ":" +
                              (j["accepted"].get<bool>() ? "true" : "false");
        if (j["accepted"].get<bool>()) message += ":" + j["valueotp"].get<std::string>();
        if (j["hmac"] != HmacSha256Base64("k3y", message)) return Reply::Json(500, R"({"message":"bad hmac"})");
        return Reply::Json(200, "");
    });
    for (const bool accepted : {true, false}) {
        EXPECT_EQ(client.UserAnswerRequest(answer(server.Address()), accepted), std::nullopt);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].Path, "/acceptToken");
        EXPECT_EQ(requests[i].Header("Connection"), "close");
        EXPECT_EQ(requests[i].Header("Content-Type"), "application/json");
        // The first request is the confirmation and the second the decline, each sent byte for
        // byte as choiseAnswer builds it.
        EXPECT_EQ(requests[i].Body, *choiseAnswer(answer(server.Address()), i == 0, kNow));
    }
    auto wrongKey = answer(server.Address());
    wrongKey["authkey"] = "other";
    auto err = client.UserAnswerRequest(wrongKey, true);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "bad hmac");
}

TEST_F(ZivaDezaExchange, AddressRules) {
    // The path is appended to the address without trimming, so a trailing slash gives
    // "//acceptToken".
    server.SetReply("//acceptToken", Reply::Json(200, ""));
    EXPECT_EQ(client.UserAnswerRequest(answer(server.Address() + "/"), false), std::nullopt);
    EXPECT_EQ(server.Requests().at(0).Path, "//acceptToken");

    // Both addresses are refused before any request is sent, so the server still holds only the
    // one request recorded above.
    const std::pair<std::string, std::string> refused[] = {
        {"", "address is empty"},
        {"http://exa mple.com", "can't create request"},
    };
    for (const auto& [address, error] : refused) {
        auto err = client.UserAnswerRequest(answer(address), true);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->message(), error);
    }
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ZivaDezaExchange, StatusesFromTheServer) {
    struct Case {
        Reply reply;
        std::string error;
    } cases[] = {
        {Reply::Endless(200), ""},  // the body of a 200 is not read
        {Reply::Json(204, ""), "Server error, status: 204 No Content"},
        {Reply::Endless(404), "Server error, status: 404 Not Found"},
        {Reply::Json(500, R"({"message":"already answered"})"), "already answered"},
        {Reply::Endless(500), "reply body larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        server.SetReply("/acceptToken", c.reply);
        auto err = client.UserAnswerRequest(answer(server.Address()), true);
        if (c.error.empty()) {
            EXPECT_EQ(err, std::nullopt) << err->message();
        } else {
            ASSERT_TRUE(err.has_value()) << c.error;
            EXPECT_NE(err->message().find(c.error), std::string::npos) << err->message();
        }
    }
    // The server's text is returned as it is but logged as one line.
    server.SetReply("/acceptToken", Reply::Json(500, R"({"message":"first\nsecond"})"));
    testing::internal::CaptureStderr();
    auto multiLine = client.UserAnswerRequest(answer(server.Address()), true);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(multiLine.has_value());
    EXPECT_EQ(multiLine->message(), "first\nsecond");
    // The newline in the server's message is logged as a space on a single line, while the
    // returned error keeps it.
    EXPECT_TRUE(log.ends_with(" first second\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

    // A nonstandard reason phrase is reported as the server sent it.
    RawHttpServer raw("HTTP/1.1 403 Verboten\r\nContent-Length: 0\r\n\r\n");
    auto err = client.UserAnswerRequest(answer(raw.Address()), false);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "Server error, status: 403 Verboten");
}

TEST_F(ZivaDezaExchange, TransportFailures) {
    server.SetReply("/acceptToken", Reply::Slow(30s));
    // The 200 ms limit ends the request long before the 30 s slow reply arrives.
    client.Client.Timeout = 200ms;
    auto err = client.UserAnswerRequest(answer(server.Address()), true);
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->message().find("time limit of 200 ms exceeded"), std::string::npos) << err->message();

    AuthServer tls(AuthServer::Scheme::https);
    tls.SetReply("/acceptToken", Reply::Json(200, ""));
    // The limit is raised back so that only the certificate can fail the HTTPS request. The client
    // rejects the test server's certificate before sending, so no request is recorded.
    client.Client.Timeout = 10s;
    err = client.UserAnswerRequest(answer(tls.Address()), true);
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->message().find("certificate"), std::string::npos) << err->message();
    EXPECT_TRUE(tls.Requests().empty());
}

}  // namespace
