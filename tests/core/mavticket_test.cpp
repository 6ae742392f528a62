/*
 * Tests the activation-ticket client, from its pure helpers up to a real HTTP exchange with a
 * local test server. prepareBody, keyChecking, decryprionContent and convertBody are checked with
 * case tables, where each case expects either content or a text inside the error message. Sealed
 * contents come from SealContent as "nonce.ciphertext.tag", which withPart edits one part at a
 * time, and asJson turns a result's text members back into JSON for comparison. The MavExchange
 * fixture gives each test an AuthServer and a MavClient; a test sets a reply per path, calls
 * MavClientRequest, then reads back the requests the server recorded.
 */
#include "client/mavticket/mavticket.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "global/encoding.h"
#include "i18n/i18n.h"
#include "support/auth_server.h"

namespace {

using client::mavticket::convertBody;
using client::mavticket::decryprionContent;
using client::mavticket::keyChecking;
using client::mavticket::MavClient;
using client::mavticket::prepareBody;
using nlohmann::json;
using parseurl::MavURL;
using namespace std::chrono_literals;
using testsupport::ActivationReply;
using testsupport::AuthServer;
using testsupport::Reply;
using testsupport::SealContent;

// A 16-byte key as a link carries it: 26 base32 characters, no padding.
const std::string kKey = global::Base32Encode("0123456789abcdef").substr(0, 26);
// The plaintext each decrypting case must give back. It has no "address" or "type", so the decrypt
// cases also check that neither comes back as text; the reply and exchange tests add them to their
// expectation.
const json kContent = {
    {"otp", "otpauth://totp/Org:alice?secret=JBFHX9CSUMMI2IFV"}, {"tokenUID", "tok-1"}, {"authkey", "k3y"}};

// convertBody's text for a 200 reply whose payload can't be used: sealed text without a key, an
// object with a key, no non-null member, or a number. It is looked up at each call, so it follows
// the language set when the test runs.
std::string checkLink() { return i18n::T("mavticket.check_link"); }

// The members the content holds as text, as a JSON object to compare with what was sent.
json asJson(const parseurl::Content& content) {
    // Starts as an empty object, so content without text members compares as {} rather than as
    // null.
    json out = json::object();
    // Each JSON name is paired with its member; only members of kind text are copied, so absent or
    // non-text members are left out instead of showing up as null or empty strings.
    const std::pair<const char*, const parseurl::ContentMember*> members[] = {{"otp", &content.otp},
                                                                              {"address", &content.address},
                                                                              {"type", &content.type},
                                                                              {"tokenUID", &content.tokenUID},
                                                                              {"authkey", &content.authkey}};
    for (const auto& [name, member] : members)
        if (member->kind == parseurl::ContentMember::Kind::text) out[name] = std::string(member->text.view());
    return out;
}

// Replaces the part `index` of "nonce.ciphertext.tag".
std::string withPart(const std::string& sealed, int index, const std::string& part) {
    // a is the first dot and b the second, searched from just after a; for "nn.cc.tt" a=2, b=5 and
    // the middle part is the b-a-1=2 characters starting at 3.
    const size_t a = sealed.find('.');
    const size_t b = sealed.find('.', a + 1);
    std::string parts[] = {sealed.substr(0, a), sealed.substr(a + 1, b - a - 1), sealed.substr(b + 1)};
    // Only the chosen part changes and the dots are put back, so an empty replacement still leaves
    // three parts, as the "empty tag" case needs.
    parts[index] = part;
    return parts[0] + "." + parts[1] + "." + parts[2];
}

// URL-alphabet base64 with padding; the short-nonce case encodes 8 bytes with it, so the nonce
// decodes cleanly and only its length, 8 instead of 12, is refused.
std::string b64url(std::string_view bytes) {
    return global::Base64Encode(bytes, global::Base64Alphabet::url, global::Base64Padding::padded);
}

// The body keeps the order reqID, pin, language with no spaces; pin stays empty, and the link's
// address, key and pinLen do not appear in it, as the first case with all four set shows.
TEST(MavTicket, BodyIsCompactInMemberOrder) {
    EXPECT_EQ(prepareBody(MavURL{"abc123", "https://x", "K", "6"}, "en"),
              R"({"reqID":"abc123","pin":"","language":"en"})");
    EXPECT_EQ(prepareBody(MavURL{"", "", "", ""}, "ru"), R"({"reqID":"","pin":"","language":"ru"})");
}

TEST(MavTicket, KeyIsCompletedToAMultipleOfEight) {
    // keyChecking appends '=' up to the next multiple of eight: "ABC" gains 5, the 26-character
    // key gains 6 to reach 32; an 8-character key, an already padded one and the empty key come
    // back unchanged.
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"ABC", "ABC====="},
                                                         {"ABCDEFGH", "ABCDEFGH"},
                                                         {kKey, kKey + "======"},
                                                         {kKey + "======", kKey + "======"}};
    for (const auto& [in, want] : cases) EXPECT_EQ(keyChecking(in), want) << in;
}

TEST(MavTicket, DecryptsAndRefusesWhatIsNotIntact) {
    // A real sealed text under kKey; each failing case below changes one thing about it or about
    // the key.
    const std::string sealed = SealContent(kKey, kContent.dump());
    const std::string nonce = sealed.substr(0, sealed.find('.'));
    // The tag's first character is swapped between 'A' and 'B', which keeps it valid URL base64 of
    // the same length, so the failure comes from authentication and not from decoding.
    std::string tag = sealed.substr(sealed.rfind('.') + 1);
    tag[0] = tag[0] == 'A' ? 'B' : 'A';
    // Each case breaks one thing: a 33-character key fails on length alone, an 8-byte key decodes
    // but is no AES size, and another 16-byte key fails only at authentication. A fourth dot is
    // not refused as a part count but surfaces as a base64 error, and '+' or '/' from the standard
    // alphabet is refused.
    struct Case {
        std::string name;
        std::string key;
        std::string content;
        std::string error;  // empty: decrypts to kContent
    } cases[] = {
        {"26-character key", kKey, sealed, ""},
        {"key with its padding", kKey + "======", sealed, ""},
        {"33-character key", kKey + "AAAAAAA", sealed, "len key more 32 symbols"},
        {"bad base32 key", "11111111", sealed, "illegal base32 data at input byte 0"},
        {"8-byte key", global::Base32Encode("01234567"), sealed, "invalid AES key size 8"},
        {"other 16-byte key", global::Base32Encode("fedcba9876543210").substr(0, 26), sealed,
         "message authentication failed"},
        {"two parts", kKey, sealed.substr(0, sealed.rfind('.')), "activation link don't have 3 parts"},
        {"one part", kKey, "abc", "activation link don't have 3 parts"},
        {"four parts", kKey, sealed + ".AAAA", "illegal base64 data"},
        {"altered tag", kKey, withPart(sealed, 2, tag), "message authentication failed"},
        {"empty tag", kKey, withPart(sealed, 2, ""), "message authentication failed"},
        {"standard alphabet", kKey, withPart(sealed, 1, "+/+/"), "illegal base64 data"},
        {"short nonce", kKey, withPart(sealed, 0, b64url("12345678")), "invalid GCM nonce length 8, want 12"},
        {"not JSON inside", kKey, SealContent(kKey, "otp=1"), "invalid JSON in the activation content"},
        {"array inside", kKey, SealContent(kKey, "[1,2]"), "the activation content is an array, not a JSON object"},
        {"null inside", kKey, SealContent(kKey, "null"), "the activation content is null, not a JSON object"},
    };
    // Successes compare the text members with kContent; failures need the expected text to appear
    // somewhere in the message.
    for (const auto& c : cases) {
        auto got = decryprionContent(c.key, c.content);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
            EXPECT_EQ(asJson(*got), kContent) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_NE(got.error().message().find(c.error), std::string::npos)
                << c.name << ": " << got.error().message();
        }
    }
}

// convertBody(body, code, status, key) yields content only for status 200. "mobileotp" is used
// when it is there and not null, otherwise "mobileauth", and the result's type is the name of the
// member used. With a key the payload must be a sealed string, without one a JSON object; text
// after the JSON is ignored. Other statuses give the reply's "message" when it is text, else the
// status line.
TEST(MavTicket, ReplyRules) {
    const json plain = {{"otp", "otpauth://totp/a?secret=AA"}, {"type", "old"}};
    const std::string sealed = SealContent(kKey, plain.dump());
    struct Case {
        std::string name;
        long code;
        std::string status;
        std::string body;
        std::string key;
        std::string error;  // empty: success
        std::string type;
    } cases[] = {
        {"plain mobileotp", 200, "200 OK", json{{"mobileotp", plain}}.dump(), "", "", "mobileotp"},
        {"plain mobileauth", 200, "200 OK", json{{"mobileauth", plain}}.dump(), "", "", "mobileauth"},
        {"both: mobileotp wins", 200, "200 OK", json{{"mobileauth", plain}, {"mobileotp", plain}}.dump(), "", "",
         "mobileotp"},
        {"mobileotp null", 200, "200 OK", json{{"mobileotp", nullptr}, {"mobileauth", plain}}.dump(), "", "",
         "mobileauth"},
        {"encrypted", 200, "200 OK", json{{"mobileauth", sealed}}.dump(), kKey, "", "mobileauth"},
        {"trailing data ignored", 200, "200 OK", json{{"mobileotp", plain}}.dump() + " trailing", "", "", "mobileotp"},
        {"encrypted without key", 200, "200 OK", json{{"mobileotp", sealed}}.dump(), "", checkLink(), ""},
        {"plain with key", 200, "200 OK", json{{"mobileotp", plain}}.dump(), kKey, checkLink(), ""},
        {"neither member", 200, "200 OK", R"({"other":{}})", "", checkLink(), ""},
        {"both null", 200, "200 OK", R"({"mobileotp":null,"mobileauth":null})", "", checkLink(), ""},
        {"payload a number", 200, "200 OK", R"({"mobileotp":5})", "", checkLink(), ""},
        {"200 not JSON", 200, "200 OK", "<html>", "", "invalid JSON in the reply", ""},
        {"200 empty", 200, "200 OK", "", "", "invalid JSON in the reply", ""},
        {"200 array", 200, "200 OK", "[]", "", "the reply is an array, not a JSON object", ""},
        {"500 message", 500, "500 Internal Server Error", R"({"message":"ticket expired"})", "", "ticket expired", ""},
        {"500 no message", 500, "500 Internal Server Error", "{}", "", "500 Internal Server Error", ""},
        {"500 message not text", 500, "500 Internal Server Error", R"({"message":{"a":1}})", "",
         "500 Internal Server Error", ""},
        {"500 not JSON", 500, "500 Internal Server Error", "oops", "", "invalid JSON in the reply", ""},
        {"404", 404, "404 Not Found", R"({"mobileotp":{}})", "", "404 Not Found", ""},
        {"201", 201, "201 Created", R"({"mobileotp":{}})", "", "201 Created", ""},
    };
    for (const auto& c : cases) {
        auto got = convertBody(c.body, c.code, c.status, c.key);
        if (c.error.empty()) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
            json want = plain;
            want["type"] = c.type;
            EXPECT_EQ(asJson(*got), want) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_NE(got.error().message().find(c.error), std::string::npos)
                << c.name << ": " << got.error().message();
            // Decoder texts are the library's; ours must match exactly.
            if (!c.error.starts_with("invalid JSON")) {
                EXPECT_EQ(got.error().message(), c.error) << c.name;
            }
        }
    }
}

// Each test gets its own server and client; messages are switched to English so error texts
// compare as written, and TearDown puts ru back for the tests that follow.
class MavExchange : public ::testing::Test {
protected:
    void SetUp() override { i18n::SetLanguage(i18n::Language::en); }
    void TearDown() override { i18n::SetLanguage(i18n::Language::ru); }

    AuthServer server;
    MavClient client;
};

// The full path: the client sends the body to the link's address plus "/register", decrypts the
// "mobileauth" payload with the link's key and replaces the content's address with the link's.
TEST_F(MavExchange, RedeemsAnEncryptedLink) {
    json content = kContent;
    content["address"] = "https://elsewhere";  // replaced by the link's address
    server.SetReply("/register", Reply::Json(200, ActivationReply("mobileauth", content, kKey)));
    // A default stop token, so this request can't be cancelled.
    auto got = client.MavClientRequest(MavURL{"abc123", server.Address(), global::SecretText(kKey), "6"}, {});
    ASSERT_TRUE(got.ok()) << got.error().message();
    json want = kContent;
    want["type"] = "mobileauth";
    want["address"] = server.Address();
    EXPECT_EQ(asJson(*got), want);

    // Exactly one request, carrying the same compact body prepareBody makes and a JSON content
    // type.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, "/register");
    EXPECT_EQ(requests[0].Body, R"({"reqID":"abc123","pin":"","language":"en"})");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

TEST_F(MavExchange, AddressIsUsedAsWritten) {
    // The client appends "/register" to the address as written, so a trailing slash gives the path
    // "//register" and the reply must be set there.
    server.SetReply("//register", Reply::Json(200, ActivationReply("mobileotp", kContent, "")));
    auto got = client.MavClientRequest(MavURL{"r", server.Address() + "/", "", ""}, {});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->address.text.view(), server.Address() + "/");
    EXPECT_EQ(server.Requests().at(0).Path, "//register");
}

TEST_F(MavExchange, FailuresBeforeSending) {
    // An empty address fails its own check and one with a space fails when the request is built;
    // both end before anything is sent, which the check after the loop confirms.
    const std::pair<std::string, std::string> cases[] = {
        {"", "address is empty"},
        {"http://exa mple.com", "can't create request"},
    };
    for (const auto& [address, error] : cases) {
        auto got = client.MavClientRequest(MavURL{"r", address, global::SecretText(kKey), ""}, {});
        ASSERT_FALSE(got.ok()) << address;
        EXPECT_EQ(got.error().message(), error);
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MavExchange, ServerStatuses) {
    // The text "message" of a 500 reply becomes the whole error.
    server.SetReply("/register", Reply::Json(500, R"({"message":"request not found"})"));
    auto got = client.MavClientRequest(MavURL{"r", server.Address(), "", ""}, {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "request not found");

    // For this 404 the error is just the status line.
    server.SetReply("/register", Reply::Endless(404));
    got = client.MavClientRequest(MavURL{"r", server.Address(), "", ""}, {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "404 Not Found");
}

TEST_F(MavExchange, CancelDuringASlowAnswer) {
    // The server holds the answer for 30 s, far longer than the 500 ms the cancel may take.
    server.SetReply("/register", Reply::Slow(30s));
    std::stop_source cancel;
    std::optional<global::Result<parseurl::Content>> got;
    std::chrono::steady_clock::time_point ended;
    // The request runs on its own thread so this one can cancel it; got and ended are written
    // there and read only after join.
    std::jthread task([&] {
        got.emplace(
            client.MavClientRequest(MavURL{"r", server.Address(), global::SecretText(kKey), ""}, cancel.get_token()));
        ended = std::chrono::steady_clock::now();
    });
    // Cancelling once the server has the request makes the stop land while the answer is awaited,
    // not before sending.
    ASSERT_TRUE(server.WaitForRequests(1));
    // Taken just before request_stop, so the measured span is the client's reaction alone.
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.request_stop();
    task.join();
    ASSERT_FALSE(got->ok());
    EXPECT_NE(got->error().message().find("context canceled"), std::string::npos) << got->error().message();
    // Besides the text, the error carries the ErrCanceled kind, so a cancel can be told apart from
    // other failures.
    EXPECT_TRUE(got->error().is(global::ErrCanceled));
    EXPECT_LT(ended - cancelled, 500ms);
}

TEST_F(MavExchange, TimeLimit) {
    server.SetReply("/register", Reply::Slow(30s));
    // A 200 ms limit against a 30 s delay; the message names the limit as set.
    client.Client.Timeout = 200ms;
    auto got = client.MavClientRequest(MavURL{"r", server.Address(), global::SecretText(kKey), ""}, {});
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("time limit of 200 ms exceeded"), std::string::npos) << got.error().message();
}

TEST(MavExchangeTls, SelfSignedServerIsRefused) {
    // Built without the fixture, so the language is left as it is. The client refuses the
    // self-signed certificate, and the server records no request, so the refusal comes before the
    // request is sent.
    AuthServer server(AuthServer::Scheme::https);
    server.SetReply("/register", Reply::Json(200, ActivationReply("mobileotp", kContent, "")));
    MavClient client;
    auto got = client.MavClientRequest(MavURL{"r", server.Address(), "", ""}, {});
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("certificate"), std::string::npos) << got.error().message();
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
