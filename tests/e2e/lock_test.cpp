// The real program under X, its clocks run four times faster: a copied code leaving the
// clipboard after 30 seconds, the automatic lock at the shortest lock period, and on the lock's
// PIN page three wrong PINs and the 30-second wait they cost.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "steps.h"

namespace e2e {
namespace {

const std::string kPin = "735146";
const std::string kSecret = "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA";
// Half a minute of the program's time passes in 7.5 seconds.
constexpr int kFaster = 4;

// A code on the card: the accounts are shown. Its value follows the program's faster clock;
// the codes against the reference generator are the codes test's matter.
bool isCode(const std::string& code) {
    return code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
}

TEST(EndToEnd, WrongPinsWaitAutomaticLockAndClipboardClearing) {
    Enroller enroller;
    Profile profile;
    App app(profile.ConfigHome(), ProgramPath(), FastClock(kFaster));
    ASSERT_TRUE(app.WaitForWindow());
    ASSERT_TRUE(SetUpPin(app, profile, kPin));
    ASSERT_TRUE(
        Enrol(app, profile, enroller.Link("otpauth://totp/E2E:carol?secret=" + kSecret + "&issuer=E2E"), false));

    // The lock period page: the first option, 30 seconds, the shortest offered.
    app.Click(at::kSettingsX, at::kSettingsY);
    app.Key("Down Down Return");
    Settle(500ms);
    std::string saved = profile.Data();
    app.Click(at::kPeriodSelectX, at::kPeriodSelectY);
    app.Key("Home Return");
    ASSERT_TRUE(Poll([&] { return profile.Data() != saved; })) << "the period is saved at once";
    const auto period = nlohmann::json::parse(DecryptDataFile(profile.DataFile(), kPin), nullptr, false);
    ASSERT_TRUE(period.is_object());
    EXPECT_EQ(period.at("Period"), 30);
    app.Click(at::kSettingsX, at::kSettingsY);  // back: the main page, and its countdown, start afresh

    // The code goes to the clipboard, as another program sees it; half a minute of the program's
    // time later it has left the clipboard, and the idle program has locked itself.
    const std::string code = CopyFromCard(app, 0);
    EXPECT_TRUE(isCode(code)) << code;
    const auto copied = std::chrono::steady_clock::now();
    EXPECT_TRUE(Poll([] { return clipboard::Text().empty(); }, 30s)) << "still on the clipboard: " << clipboard::Text();
    // Not before its time: the clock runs exactly kFaster times faster, only a busy machine delays.
    EXPECT_GE(std::chrono::steady_clock::now() - copied, 30s / kFaster - 1s) << "cleared before 30 seconds";
    EXPECT_TRUE(Poll([&] { return CopyFromCard(app, 0) == kSentinel; }, 15s))
        << "the accounts still show after the lock period";

    // Three wrong PINs on the lock's PIN page: a message after each of the first two, then a wait.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        app.Click(at::kLockedPinX, at::kLockedPinY);
        app.Key("ctrl+a");
        app.Type("wrong" + std::to_string(attempt));
        app.Key("Return");
        Settle(600ms);
        if (attempt < 3) app.Key("space");  // closes the message
    }
    // The right PIN during the wait opens nothing: the field is gone until the wait ends.
    app.Click(at::kLockedPinX, at::kLockedPinY);
    app.Type(kPin);
    app.Key("Return");
    Settle(500ms);
    EXPECT_EQ(CopyFromCard(app, 0), kSentinel) << "the accounts showed during the wait";

    // Once the wait is over the right PIN opens the program. The PIN is checked off the window's
    // thread, longer on a busy machine: enter it until the accounts show.
    EXPECT_TRUE(Poll(
        [&] {
            app.Click(at::kLockedPinX, at::kLockedPinY);
            app.Key("ctrl+a");
            app.Type(kPin);
            app.Key("Return");
            return Poll([&] { return isCode(CopyFromCard(app, 0)); }, 4s);
        },
        40s))
        << "the PIN is taken again after the wait";
}

}  // namespace
}  // namespace e2e
