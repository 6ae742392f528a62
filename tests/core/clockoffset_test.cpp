// The server's clock learnt from the replies of the real exchanges against a loopback server
// whose "Date" runs ahead or behind, or is missing or broken, and with the local clock moved.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "client/mavticket/mavticket.h"
#include "client/removedtokens/removedtokens.h"
#include "client/updatetokens/updatetokens.h"
#include "client/zivadeza/zivadezaanswer.h"
#include "global/servertime.h"
#include "support/auth_server.h"

namespace {

using namespace std::chrono_literals;
using global::ServerClocks;
using testsupport::AuthServer;
using testsupport::Reply;
using Clock = std::chrono::system_clock;

// The estimate holds the true offset within its doubt, and a loopback round trip leaves little doubt.
void expectOffset(const ServerClocks& clocks, const std::string& address, std::chrono::seconds offset,
                  const std::string& name) {
    // Server returns an empty result when no reply from that address has been recorded.
    const auto state = clocks.Server(address);
    ASSERT_TRUE(state) << name;
    // The estimate is in milliseconds. For example, an offset of -600 s expects an estimate near
    // -600000 ms, no further off than the reported uncertainty.
    const auto error = std::chrono::abs(state->estimate.offset - std::chrono::milliseconds(offset));
    EXPECT_LE(error, state->estimate.uncertainty) << name << ": " << state->estimate.offset.count() << " ms";
    EXPECT_LT(state->estimate.uncertainty, 2000ms) << name;
    // The loopback server speaks plain HTTP, so the estimate must be marked as such.
    EXPECT_TRUE(state->estimate.plainHttp) << name;
    // off must be set exactly when the expected offset's size is above kClockThreshold, whichever
    // way the clocks differ.
    EXPECT_EQ(state->off, std::chrono::abs(offset) > global::kClockThreshold) << name;
}

TEST(ClockOffsetExchanges, PollRepliesAheadAndBehind) {
    struct Case {
        const char* name;
        std::chrono::seconds serverAhead;  // the server's clock against ours
        std::chrono::seconds ourClockMoved;
    } cases[] = {
        {"in step", 0s, 0s},
        {"server 20 s ahead", 20s, 0s},
        {"server one step ahead", 30s, 0s},
        {"server one step behind", -30s, 0s},
        {"server 45 s behind", -45s, 0s},
        {"server ten minutes ahead", 600s, 0s},
        {"server ten minutes behind", -600s, 0s},
        {"server a day ahead", 86400s, 0s},
        {"server a day behind", -86400s, 0s},
        {"our clock moved ten minutes on", 0s, 600s},
        {"our clock moved a day back", 0s, -86400s},
        {"both moved the same way", 600s, 600s},
    };
    for (const auto& c : cases) {
        AuthServer server;
        server.SetReply("/updateTokens", Reply::Json(200, R"({"availableTokens":[]})"));
        // The server's Date header runs ahead of real time by serverAhead; negative values put it
        // behind.
        server.SetClockOffset(c.serverAhead);
        client::updatetokens::UpdateTokenClient poll;
        poll.Client.Clocks = std::make_shared<ServerClocks>();
        const auto moved = c.ourClockMoved;
        // Now is the client's view of local time. Moving it forward shrinks the offset it sees, so
        // the expected offset is serverAhead minus ourClockMoved. For example, 600 s minus 600 s
        // is 0, which is not off.
        poll.Client.Now = [moved] { return Clock::now() + moved; };
        // Stderr is captured because the client prints a warning line when it finds the clock off.
        testing::internal::CaptureStderr();
        const auto result = poll.UpdateTokensRequest(server.Address(), {"t1"});
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result.Err) << c.name << ": " << result.Err->message();
        expectOffset(*poll.Client.Clocks, server.Address() + "/updateTokens", c.serverAhead - c.ourClockMoved, c.name);
        // One line when the clock is found off, none otherwise.
        const bool off = std::chrono::abs(c.serverAhead - c.ourClockMoved) > global::kClockThreshold;
        // One fixed fragment of the warning is matched; it must appear only in the off cases.
        EXPECT_EQ(log.find("the computer's clock is") != std::string::npos, off) << c.name << ": " << log;
    }
}

TEST(ClockOffsetExchanges, MissingOrBrokenDateChangesNothing) {
    struct Case {
        const char* name;
        // nullopt sends no Date header at all; each string is sent as the header's value.
        std::optional<std::string> date;
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"garbage", "yesterday"},
        {"unix seconds", "1700000000"},
        {"RFC 3339", "2023-11-14T22:13:20Z"},
        {"impossible day", "Sun, 31 Nov 1994 08:49:37 GMT"},
        {"wrong day name", "Mon, 06 Nov 1994 08:49:37 GMT"},
        {"local zone", "Sun, 06 Nov 1994 08:49:37 +0300"},
    };
    for (const auto& c : cases) {
        AuthServer server;
        server.SetReply("/updateTokens", Reply::Json(200, R"({"availableTokens":[]})"));
        client::updatetokens::UpdateTokenClient poll;
        poll.Client.Clocks = std::make_shared<ServerClocks>();
        // A first reply a day off: what follows must leave it as it was.
        server.SetClockOffset(86400s);
        // This first reply, a day ahead, marks the server off and gives the reference offset.
        ASSERT_FALSE(poll.UpdateTokensRequest(server.Address(), {"t1"}).Err);
        const auto before = poll.Client.Clocks->Server(server.Address());
        ASSERT_TRUE(before && before->off) << c.name;
        const auto date = c.date;
        // The lambda holds its own copy of the case's date and supplies the header for every later
        // reply.
        server.SetDate([date] { return date; });
        testing::internal::CaptureStderr();
        const auto result = poll.UpdateTokensRequest(server.Address(), {"t1"});
        // An unusable header prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        ASSERT_FALSE(result.Err) << c.name;
        const auto after = poll.Client.Clocks->Server(server.Address());
        // The earlier estimate must survive unchanged rather than being reset or replaced.
        EXPECT_EQ(after->estimate.offset, before->estimate.offset) << c.name;
        EXPECT_TRUE(after->off) << c.name;
    }
}

TEST(ClockOffsetExchanges, EveryExchangeAndEveryStatusCounts) {
    AuthServer server;
    // The server runs ten minutes behind for all three exchanges below.
    server.SetClockOffset(-600s);
    server.SetReply("/getRemovedTokens", Reply::Json(200, R"({"tokens":[]})"));
    // A 500 reply with an error body must still count as a time sample.
    server.SetReply("/acceptToken", Reply::Json(500, R"({"message":"no such session"})"));
    // "/register" has no reply: a 404, whose body nobody reads, still carries the server's time.
    auto clocks = std::make_shared<ServerClocks>();
    int heard = 0;
    // The listener is called once each time the shared clocks take a sample, so heard counts
    // exchanges.
    clocks->SetListener([&] { ++heard; });

    client::removedtokens::RemovedTokens removed;
    removed.Client.Clocks = clocks;
    ASSERT_TRUE(removed.RemoveTokensRequest(server.Address(), {"t1"}).ok());
    EXPECT_EQ(heard, 1);

    client::zivadeza::ZivaDezaClient answer;
    answer.Client.Clocks = clocks;
    testing::internal::CaptureStderr();
    // The answer request takes the server address as a SecretText together with a token id; its
    // stderr output is discarded.
    EXPECT_TRUE(
        answer.UserAnswerRequest({{"address", global::SecretText(server.Address())}, {"tokenUID", "t1"}}, false));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard, 2);

    client::mavticket::MavClient activation;
    activation.Client.Clocks = clocks;
    // /register has no reply set, so the activation fails with a 404, yet heard must still rise to
    // 3.
    EXPECT_FALSE(activation.MavClientRequest(parseurl::MavURL{"r", server.Address(), "", ""}, {}).ok());
    EXPECT_EQ(heard, 3);
    // All three clients share one ServerClocks, and their samples combine under the bare server
    // address.
    expectOffset(*clocks, server.Address(), -600s, "three exchanges");

    // A client without clocks keeps none.
    client::removedtokens::RemovedTokens plain;
    // This client has no Clocks set, so the listener count stays at 3.
    ASSERT_TRUE(plain.RemoveTokensRequest(server.Address(), {"t1"}).ok());
    EXPECT_EQ(heard, 3);
}

TEST(ClockOffsetExchanges, TheReplyAfterARedirectIsTheOneThatCounts) {
    AuthServer far;
    far.SetClockOffset(86400s);
    far.SetReply("/updateTokens", Reply::Json(200, R"({"availableTokens":[]})"));
    AuthServer near;
    near.SetClockOffset(0s);
    // near answers with a 307 to far, whose clock runs a day ahead.
    near.SetReply("/updateTokens", Reply::Redirect(307, far.Address() + "/updateTokens"));
    client::updatetokens::UpdateTokenClient poll;
    poll.Client.Clocks = std::make_shared<ServerClocks>();
    testing::internal::CaptureStderr();
    ASSERT_FALSE(poll.UpdateTokensRequest(near.Address(), {"t1"}).Err);
    (void)testing::internal::GetCapturedStderr();
    // near, the server that redirected, must have no entry; only the final reply's time is
    // recorded.
    EXPECT_FALSE(poll.Client.Clocks->Server(near.Address()));
    expectOffset(*poll.Client.Clocks, far.Address(), 86400s, "redirected");
}

TEST(ClockOffsetExchanges, TheLocalClockMovedUnderARunningPollerComesAndGoes) {
    AuthServer server;
    server.SetReply("/updateTokens", Reply::Json(200, R"({"availableTokens":[]})"));
    server.SetClockOffset(0s);
    client::updatetokens::UpdateTokenClient poll;
    poll.Client.Clocks = std::make_shared<ServerClocks>();
    client::updatetokens::PollConnection connection;
    // The shared atomic lets the loop change the offset that Now reads between polls.
    auto moved = std::make_shared<std::atomic<int64_t>>(0);
    poll.Client.Now = [moved] { return Clock::now() + std::chrono::seconds(moved->load()); };
    struct Step {
        int64_t moved;
        bool off;
    } steps[] = {{0, false}, {-130, true}, {-130, true}, {-20, true}, {0, false}, {45, true}, {3, false}};
    for (const auto& s : steps) {
        moved->store(s.moved);
        testing::internal::CaptureStderr();
        // One PollConnection is reused for every step, so the flag must follow the clock on a
        // connection that stays open.
        ASSERT_FALSE(poll.UpdateTokensRequest(server.Address(), {"t1"}, connection).Err);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(poll.Client.Clocks->Server(server.Address())->off, s.off) << s.moved;
    }
}

}  // namespace
