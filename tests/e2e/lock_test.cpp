// The real program under X: wrong PINs and the wait they cost, the automatic lock at the
// shortest lock period, and a copied code leaving the clipboard after 30 seconds. The two
// real 30-second waits run side by side in two programs: the second is started from a copy
// of the binary under another file name, which the one-instance rule does not count.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "steps.h"

namespace e2e {
namespace {

const std::string kPin = "735146";
const std::string kSecret = "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA";

long long unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool isCurrentCode(const std::string& code) {
    const long long now = unixNow();
    return code == Totp(kSecret, now, "SHA1", 6) || code == Totp(kSecret, now - 2, "SHA1", 6);
}

TEST(EndToEnd, WrongPinsWaitAutomaticLockAndClipboardClearing) {
    Enroller enroller;
    Profile profile;
    App app(profile.ConfigHome());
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

    // A second program on a copy of the data file, beside the first.
    Profile twinProfile;
    std::filesystem::create_directories(twinProfile.ConfigHome() + "/corvane-2fa-desktop");
    std::filesystem::copy_file(profile.DataFile(), twinProfile.DataFile());
    const std::string twinBinary = twinProfile.dir.file("corvane-e2e-twin");
    std::filesystem::copy_file(ProgramPath(), twinBinary);
    std::filesystem::permissions(twinBinary, std::filesystem::perms::owner_all);
    App twin(twinProfile.ConfigHome(), twinBinary);
    ASSERT_TRUE(twin.WaitForWindow()) << "a differently named copy is not a second instance";
    twin.MoveTo(400, 0);

    // Three wrong PINs: a message after each of the first two, then a 30-second wait.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        twin.Click(at::kPinX, at::kPinY);
        twin.Key("ctrl+a");
        twin.Type("wrong" + std::to_string(attempt));
        twin.Key("Return");
        Settle(600ms);
        if (attempt < 3) twin.Key("space");  // closes the message
    }
    // The right PIN during the wait opens nothing.
    twin.Click(at::kPinX, at::kPinY);
    twin.Type(kPin);
    twin.Key("Return");
    Settle(500ms);
    EXPECT_EQ(CopyFromCard(twin, 0), kSentinel) << "the accounts showed during the wait";
    const auto waitStarted = std::chrono::steady_clock::now();

    // The first program's code goes to the clipboard, as another program sees it.
    const std::string code = CopyFromCard(app, 0);
    EXPECT_TRUE(isCurrentCode(code)) << code;
    const auto copied = std::chrono::steady_clock::now();

    // 30 seconds later the code has left the clipboard, and the idle program has locked itself.
    std::this_thread::sleep_until(copied + 31s);
    EXPECT_TRUE(Poll([] { return clipboard::Text().empty(); }, 3s)) << "still on the clipboard: " << clipboard::Text();
    EXPECT_EQ(CopyFromCard(app, 0), kSentinel) << "the accounts still show after the lock period";
    app.Click(at::kLockedPinX, at::kLockedPinY);
    app.Type(kPin);
    app.Key("Return");
    // The PIN is checked off the window's thread, longer on a busy machine: ask until it opens.
    EXPECT_TRUE(Poll([&] { return isCurrentCode(CopyFromCard(app, 0)); }, 15s))
        << "the PIN opens the locked program again";

    // The wait is over: the right PIN opens the second program.
    std::this_thread::sleep_until(waitStarted + 31s);
    twin.Click(at::kPinX, at::kPinY);
    twin.Key("ctrl+a");
    twin.Type(kPin);
    twin.Key("Return");
    EXPECT_TRUE(Poll([&] { return isCurrentCode(CopyFromCard(twin, 0)); }, 15s))
        << "the PIN is taken again after the wait";
}

}  // namespace
}  // namespace e2e
