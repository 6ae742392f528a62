// Asked to end (SIGTERM, as at a log-out) while the server still works on an activation link,
// which it may have spent already, the program waits for the answer and saves its account
// before it ends; an answer that does not come holds the end back a few seconds at most.
#include <gtest/gtest.h>

#include <signal.h>

#include "steps.h"

namespace e2e {
namespace {

const std::string kPin = "482915";

TEST(EndToEnd, SigtermDuringAnActivationSavesItsAccountFirst) {
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        bool saved;
    };
    for (const Case& c : {Case{"the answer comes within the grace", 800ms, true},
                          Case{"the answer does not come in time", 60s, false}}) {
        SCOPED_TRACE(c.name);
        Enroller enroller;
        enroller.SetDelay(c.delay);
        Profile profile;
        // The program's five seconds of grace pass four times faster where they run out.
        App app(profile.ConfigHome(), ProgramPath(), c.saved ? std::vector<std::string>{} : FastClock(4));
        ASSERT_TRUE(app.WaitForWindow());
        ASSERT_TRUE(SetUpPin(app, profile, kPin));
        const std::string before = profile.Data();
        app.Click(at::kStartAddX, at::kStartAddY);
        app.Type(enroller.Link("otpauth://totp/E2E:erin?secret=NBSWY3DPO5XXE3DENBSWY3DPO5XXE3DE&issuer=E2E"));
        app.Key("Tab");
        app.Key("space");
        ASSERT_TRUE(enroller.Server().WaitForRequests(1));
        ::kill(app.Pid(), SIGTERM);
        ASSERT_EQ(app.WaitForExit(10s), 0) << "the program did not end after SIGTERM";
        if (c.saved) {
            EXPECT_NE(profile.Data(), before);
            EXPECT_NE(DecryptDataFile(profile.DataFile(), kPin).find("erin"), std::string::npos)
                << "the activated account was not saved";
        } else {
            EXPECT_EQ(profile.Data(), before);
        }
    }
}

}  // namespace
}  // namespace e2e
