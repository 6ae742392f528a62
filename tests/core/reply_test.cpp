// Replies are outside input: however deep or long, each reader ends in a value or a clear
// error, builds nothing it does not need and never runs out of stack.
#include "client/reply/reply.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/mavticket/mavticket.h"
#include "client/removedtokens/removedtokens.h"
#include "client/updatetokens/updatetokens.h"
#include "client/zivadeza/zivadezaanswer.h"
#include "global/encoding.h"
#include "global/log.h"
#include "support/auth_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::AuthServer;
using testsupport::Reply;

const std::string kKey = global::Base32Encode("0123456789abcdef").substr(0, 26);

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// `depth` nested arrays, closed.
std::string nested(size_t depth) { return repeat("[", depth) + repeat("]", depth); }

// `count` copies of `element` as a JSON array.
std::string list(std::string_view element, size_t count) {
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) out += ',';
        out += element;
    }
    return out + "]";
}

// A reader of one exchange, seen the same way: nullopt on success, else the error text.
struct Reader {
    std::string name;
    // The reply body with `value` four levels down (where a list element's member would be).
    std::function<std::string(const std::string& value)> wrap;
    std::function<std::optional<std::string>(const std::string& body)> read;
};

template <typename R>
std::optional<std::string> errorOf(const R& r) {
    if (r.ok()) return std::nullopt;
    return r.error().message();
}

std::vector<Reader> readers() {
    return {
        {"updateTokens",
         [](const std::string& v) { return R"({"availableTokens":[{"tokenUID":"t","deep":)" + v + "}]}"; },
         [](const std::string& b) { return errorOf(client::updatetokens::convertPushBody(b, 200, "200 OK")); }},
        {"getRemovedTokens", [](const std::string& v) { return R"({"tokens":[{"tokenUID":"t","deep":)" + v + "}]}"; },
         [](const std::string& b) { return errorOf(client::removedtokens::convertRTanswer(b, 200, "200 OK")); }},
        {"register", [](const std::string& v) { return R"({"mobileotp":{"otp":"x","more":{"deep":)" + v + "}}}"; },
         [](const std::string& b) { return errorOf(client::mavticket::convertBody(b, 200, "200 OK", "")); }},
        {"register sealed",
         [](const std::string& v) {
             return R"({"mobileotp":")" +
                    testsupport::SealContent(kKey, R"({"otp":"x","more":{"m":{"deep":)" + v + "}}}") + "\"}";
         },
         [](const std::string& b) { return errorOf(client::mavticket::convertBody(b, 200, "200 OK", kKey)); }},
        {"register 500", [](const std::string& v) { return R"({"message":"m","a":{"b":{"deep":)" + v + "}}}"; },
         [](const std::string& b) -> std::optional<std::string> {
             auto r = client::mavticket::convertBody(b, 500, "500 Internal Server Error", "");
             return r.error().message() == "m" ? std::nullopt : std::optional(r.error().message());
         }},
        {"acceptToken 500", [](const std::string& v) { return R"({"message":"m","a":{"b":{"deep":)" + v + "}}}"; },
         [](const std::string& b) -> std::optional<std::string> {
             auto e = client::zivadeza::convertAnswerPushBody(b, 500, "500 Internal Server Error");
             return e->message() == "m" ? std::nullopt : std::optional(e->message());
         }},
    };
}

// A reply put through readers: refused with `error`, or accepted when `error` is empty.
struct BoundCase {
    std::string name;
    std::string value;
    std::string error;
};

void expectBounds(const std::vector<BoundCase>& cases, const std::vector<Reader>& through) {
    for (const auto& reader : through) {
        for (const auto& c : cases) {
            SCOPED_TRACE(reader.name + ": " + c.name);
            testing::internal::CaptureStderr();
            const auto got = reader.read(reader.wrap(c.value));
            (void)testing::internal::GetCapturedStderr();
            if (c.error.empty()) {
                EXPECT_FALSE(got.has_value()) << *got;
            } else {
                ASSERT_TRUE(got.has_value());
                EXPECT_NE(got->find(c.error), std::string::npos) << *got;
            }
        }
    }
}

// The three wrapping levels plus nested(61) give exactly 64 levels, which is accepted, and
// nested(62) gives 65, which is refused. The 90,000-level inputs must fail in the same way whether
// or not their brackets are ever closed. That shows the depth is counted as brackets open, without
// waiting for a close. The last case is a one-element list whose string holds brackets, braces and
// an escaped quote, with trailing spaces after it. Its depth stays at four, so it must be
// accepted.
TEST(ReplyBounds, NestingIsRefusedBeforeAnythingIsBuilt) {
    const std::vector<BoundCase> cases = {
        {"64 levels in all", nested(61), ""},
        {"65 levels in all", nested(62), "nested deeper than 64 levels"},
        {"90,000 levels (about 180 KB)", nested(90'000), "nested deeper than 64 levels"},
        {"90,000 levels never closed", repeat("[", 90'000), "nested deeper than 64 levels"},
        {"deep objects", repeat(R"({"a":)", 50'000) + "1" + repeat("}", 50'000), "nested deeper than 64 levels"},
        {"brackets inside strings count for nothing", list(R"("[[[[{{{{\"[[[[")", 1) + repeat(" ", 10), ""},
    };
    // Every reader gets every case, so each of the six readers keeps the same depth limit.
    expectBounds(cases, readers());
}

// A list of 10,000 elements is accepted and one of 10,001 is refused. 1.4 million "{}" elements
// take about 4.2 MB with their commas, and they get the same error. Twenty lists of 9,000 each
// stay under the per-list limit, but together they hold 180,000 values, which trips the 100,000
// total instead.
TEST(ReplyBounds, ListsLongerThanAnyServerSendsAreRefused) {
    const std::vector<BoundCase> cases = {
        {"10,000 requests", list(R"({"tokenUID":"t"})", 10'000), ""},
        {"10,001 requests", list(R"({"tokenUID":"t"})", 10'001), "holds a list of more than 10000 elements"},
        // 4 MiB of empty objects: refused before a single one is built.
        {"1.4 million empty objects", list("{}", 1'400'000), "holds a list of more than 10000 elements"},
        {"many short lists", list(list("1", 9'000), 20), "holds more than 100000 values"},
    };
    std::vector<Reader> lists = readers();
    std::erase_if(lists, [](const Reader& r) { return r.name.starts_with("register"); });  // no list there
    expectBounds(cases, lists);
}

// Checks the limits on the real token lists instead of on a member nested below them. Exactly
// 10,000 tokens come back as 10,000 entries, and the refusal of 10,001 has this exact message
// text.
TEST(ReplyBounds, TheTokenListsThemselves) {
    auto full = client::updatetokens::convertPushBody(
        R"({"availableTokens":)" + list(R"({"tokenUID":"t"})", 10'000) + "}", 200, "200 OK");
    ASSERT_TRUE(full.ok()) << full.error().message();
    EXPECT_EQ(full->size(), 10'000u);
    auto over = client::removedtokens::convertRTanswer(R"({"tokens":)" + list(R"({"tokenUID":"t"})", 10'001) + "}", 200,
                                                       "200 OK");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "the reply holds a list of more than 10000 elements");
}

// A bracket run of 100,000 levels after the first object would be refused if it were read. The
// object still decodes, and its dump holds only that object, so reading stops at the end of the
// first value.
TEST(ReplyBounds, OnlyTheFirstValueIsLookedAt) {
    // What follows the reply object is not examined, as before.
    auto got = client::reply::DecodeJSONObject(R"({"a":1} )" + nested(100'000));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->dump(), R"({"a":1})");
    // A scalar is flat, however long.
    auto scalar = client::reply::DecodeJSONObject("\"" + std::string(100'000, '[') + "\"");
    // The 100,000 '[' characters lie inside a string, so they add no depth. The only error is that
    // the top value is not an object.
    ASSERT_FALSE(scalar.ok());
    EXPECT_EQ(scalar.error().message(), "the reply is a string, not a JSON object");
}

// The JSON library skips a byte-order mark at the start and reads on; were the bounds to stop
// there, the mark would switch them all off. A leading mark is invalid JSON to every reader.
TEST(ReplyBounds, AByteOrderMarkTurnsNoBoundOff) {
    // Even the one-byte reply "1" gets the mark error. So the mark is refused before depth, list
    // length or value count are measured, and no large kind reaches those checks.
    const std::string mark = "\xEF\xBB\xBF";
    const std::vector<BoundCase> kinds = {
        {"a small reply", "1", "a byte-order mark where a value must begin"},
        {"140,000 levels", nested(140'000), "a byte-order mark where a value must begin"},
        {"10,001 elements", list("1", 10'001), "a byte-order mark where a value must begin"},
        {"4 MiB of empty objects", list("{}", 1'400'000), "a byte-order mark where a value must begin"},
    };
    std::vector<Reader> marked = readers();
    // The old wrap is captured by value as inner before r.wrap is replaced. The new lambda
    // therefore calls the old one instead of itself, and the mark goes in front of the whole body.
    for (auto& r : marked) r.wrap = [mark, inner = r.wrap](const std::string& v) { return mark + inner(v); };
    // The same inside the sealed activation content.
    marked.push_back(
        {"register sealed, mark inside",
         [mark](const std::string& v) {
             return R"({"mobileotp":")" +
                    testsupport::SealContent(kKey, mark + R"({"otp":"x","more":{"m":{"deep":)" + v + "}}}") + "\"}";
         },
         [](const std::string& b) { return errorOf(client::mavticket::convertBody(b, 200, "200 OK", kKey)); }});
    expectBounds(kinds, marked);
    // The message names what was being parsed. DecodeJSONObject reports "the reply", and
    // ParseJSONObject reports the label it is given.
    EXPECT_EQ(errorOf(client::reply::DecodeJSONObject(mark + "{}")),
              "invalid JSON in the reply: a byte-order mark where a value must begin");
    EXPECT_EQ(errorOf(client::reply::ParseJSONObject(mark + "{}", "the activation content")),
              "invalid JSON in the activation content: a byte-order mark where a value must begin");
    // Only a mark at the very start: the same bytes inside a string are text.
    EXPECT_EQ(errorOf(client::reply::DecodeJSONObject("{\"a\":\"" + mark + "\"}")), std::nullopt);
}

// Each body nests 90,000 levels and goes over HTTP through the test AuthServer. Every client must
// return the same depth error, each through its own kind of result: the Err field, ok() and
// error(), or an optional error.
TEST(ReplyBounds, DeepRepliesOverTheWire) {
    AuthServer server;
    const std::string deep = nested(90'000);
    server.SetReply("/updateTokens", Reply::Json(200, R"({"availableTokens":)" + deep + "}"));
    server.SetReply("/getRemovedTokens", Reply::Json(200, R"({"tokens":)" + deep + "}"));
    server.SetReply("/register", Reply::Json(200, R"({"mobileauth":)" + deep + "}"));
    server.SetReply("/acceptToken", Reply::Json(500, R"({"message":)" + deep + "}"));

    const auto updated = client::updatetokens::UpdateTokenClient{}.UpdateTokensRequest(server.Address(), {"t"});
    ASSERT_TRUE(updated.Err.has_value());
    EXPECT_EQ(updated.Err->message(), "the reply is nested deeper than 64 levels");
    const auto removed = client::removedtokens::RemovedTokens{}.RemoveTokensRequest(server.Address(), {"t"});
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message(), "the reply is nested deeper than 64 levels");
    parseurl::MavURL link;
    link.Address = server.Address();
    link.ReqID = "abc";
    const auto activated = client::mavticket::MavClient{}.MavClientRequest(link, {});
    ASSERT_FALSE(activated.ok());
    EXPECT_EQ(activated.error().message(), "the reply is nested deeper than 64 levels");
    // The acceptToken client writes to stderr on an error reply, so its output is captured and
    // dropped.
    testing::internal::CaptureStderr();
    const auto answered = client::zivadeza::ZivaDezaClient{}.UserAnswerRequest(
        {{"address", global::SecretText(server.Address())}}, false);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->message(), "the reply is nested deeper than 64 levels");
}

// The activation's whole road, as the add flow takes it: exchange, decryption, otpauth reader.
TEST(ReplyBounds, MarkedDeepActivationAnswersEndInAnError) {
    // The outer mark is seen before the 200,000-level content or the seal is looked at, so the
    // plain and sealed cases end in the reply's mark error. A mark only inside the sealed text
    // gives the activation-content wording. With no mark at all, the depth bound on the opened
    // content is what fires.
    AuthServer server;
    const std::string mark = "\xEF\xBB\xBF";
    const std::string deep = nested(200'000);
    struct Case {
        std::string name;
        std::string key;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"plain", "", mark + R"({"mobileauth":{"otp":"otpauth://totp/a:b?secret=AA","more":)" + deep + "}}",
         "invalid JSON in the reply: a byte-order mark where a value must begin"},
        {"sealed", kKey,
         mark + R"({"mobileauth":")" +
             testsupport::SealContent(kKey, R"({"otp":"otpauth://totp/a:b?secret=AA","more":)" + deep + "}") + "\"}",
         "invalid JSON in the reply: a byte-order mark where a value must begin"},
        {"sealed, mark inside", kKey,
         R"({"mobileauth":")" +
             testsupport::SealContent(kKey, mark + R"({"otp":"otpauth://totp/a:b?secret=AA","more":)" + deep + "}") +
             "\"}",
         "invalid JSON in the activation content: a byte-order mark where a value must begin"},
        {"sealed, no mark", kKey,
         R"({"mobileauth":")" +
             testsupport::SealContent(kKey, R"({"otp":"otpauth://totp/a:b?secret=AA","more":)" + deep + "}") + "\"}",
         "the activation content is nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetReply("/register", Reply::Json(200, c.body));
        parseurl::MavURL link;
        link.Address = server.Address();
        link.ReqID = "abc";
        // The plain case assigns an empty key, and the sealed cases assign kKey, the same key they
        // were sealed with.
        link.Key.assign(c.key);
        const auto activated = client::mavticket::MavClient{}.MavClientRequest(link, {});
        ASSERT_FALSE(activated.ok());
        EXPECT_EQ(activated.error().message(), c.error);
    }
}

// The message is 3 MiB plus 18 bytes, since "line one\nline two " is 18 bytes. The returned error
// keeps every byte. The log gets a single line under kMaxLogMessage + 100 bytes, with the inner
// newline turned into a space.
TEST(ReplyLog, ServerTextsAreCutToOneShortLine) {
    AuthServer server;
    const std::string huge = std::string(3 * 1024 * 1024, 'x');
    server.SetReply("/acceptToken", Reply::Json(500, R"({"message":"line one\nline two )" + huge + "\"}"));
    testing::internal::CaptureStderr();
    const auto answered = client::zivadeza::ZivaDezaClient{}.UserAnswerRequest(
        {{"address", global::SecretText(server.Address())}}, false);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->message().size(), 3 * 1024 * 1024 + 18);  // the error itself is whole
    EXPECT_LT(log.size(), global::kMaxLogMessage + 100);
    EXPECT_EQ(log.find('\n'), log.size() - 1);
    EXPECT_NE(log.find("line one line two xxx"), std::string::npos);
    // The 3,145,746 bytes in all, less the 3,144,746 reported, leave 1,000 bytes of the message
    // before the cut.
    EXPECT_NE(log.find("... (3144746 bytes more)"), std::string::npos) << log.substr(log.size() - 60);

    // Cuts fall between characters, never inside one.
    EXPECT_EQ(global::LogText("ab\xD0\x96\xD0\x96", 3), "ab... (4 bytes more)");
    EXPECT_EQ(global::LogText("ab\xD0\x96\xD0\x96", 4), "ab\xD0\x96... (2 bytes more)");
    // A tab is turned into a space as well, and text under the limit gets no suffix.
    EXPECT_EQ(global::LogText("short\ttext", 100), "short text");
}

}  // namespace
