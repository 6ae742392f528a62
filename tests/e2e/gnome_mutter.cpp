// What differs on GNOME (a headless mutter, see mutter-session). A login request: while the program has the
// focus the dialog opens focused in its window and is answered from the keyboard; while another
// program has it, mutter keeps the focus where it is (no window takes it unasked) and marks the
// window for attention, the desktop's notification service is asked to show the request, and the
// dialog waits in the window, focused as soon as the user comes back, the notification withdrawn
// once it is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "steps.h"
#include "support/push_server.h"

namespace e2e {
namespace {

const std::string kPin = "381946";
const std::string kSecret = "GJQWG3LPNRXXE3TFMJSXG5DSPFQWC3DB";

long long unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The dialog shown, and focused inside the active window (or not). A failure says what the
// accessibility bus read last.
testing::AssertionResult dialogFocused(const App& app, bool focused) {
    std::map<std::string, int> found;
    const bool shown = Poll(
        [&] {
            found = AccessibleDialog(app.Pid(), kLoginDialogTitle);
            return found["dialog"] == 1 && found["buttons"] >= 2 && found["focus"] == int(focused) &&
                   found["active"] == int(focused);
        },
        20s);
    if (shown) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure() << "read:";
    for (const auto& [name, value] : found) failure << ' ' << name << '=' << value;
    return failure;
}

bool notified(const std::string& entry) {
    for (const auto& seen : MutterNotifications())
        if (seen.rfind(entry, 0) == 0 || seen.find(entry) != std::string::npos) return true;
    return false;
}

TEST(Mutter, LoginRequestComesToTheUsersAttention) {
    if (!Mutter()) GTEST_SKIP() << "runs on mutter";
    testsupport::PushServer server;
    Enroller enroller(server.server());
    Profile profile;
    // A confirmed request holds the next one's buttons until the code's period ends (up to 30
    // seconds of the program's time): a faster clock keeps that wait under the dialog checks'
    // wherever in the period the first answer falls.
    constexpr int kFaster = 4;
    App app(profile.ConfigHome(), ProgramPath(), FastClock(kFaster));
    ASSERT_TRUE(app.WaitForWindow());
    ASSERT_TRUE(SetUpPin(app, profile, kPin));
    const std::string link =
        enroller.Link("otpauth://totp/E2E%20Bank:gail?secret=" + kSecret + "&issuer=E2E%20Bank", "mobileauth");
    const Enroller::Keys keys = enroller.KeysOf(link);
    server.Enrol(keys.tokenUID, keys.authkey, kSecret);
    ASSERT_TRUE(Enrol(app, profile, link, false));
    ASSERT_TRUE(server.WaitForPolls(1, 10s));

    // The program has the focus: the dialog opens focused, Tab and Space confirm.
    ASSERT_EQ(MutterFocus(), app.WindowId());
    server.Queue({keys.tokenUID, "session-focused", "Sign-in from Firefox on Linux", unixNow()});
    ASSERT_TRUE(dialogFocused(app, true)) << "no focused dialog while the program had the focus";
    EXPECT_TRUE(LoginDialogShown(app)) << (Snapshot("mutter-dialog-not-on-screen"), "the dialog is not on the screen");
    EXPECT_TRUE(MutterNotifications().empty()) << "a notification for a request the user sees already";
    app.Key("Tab space");
    ASSERT_TRUE(server.WaitForAnswers(1)) << "no answer arrived";
    EXPECT_TRUE(server.Answers()[0].Accepted);
    // The result pop-up ("Successful") counts down and closes.
    ASSERT_TRUE(Poll([&] { return AccessibleDialog(app.Pid(), "Успешно")["dialog"] == 1; }, 10s)) << "no result";
    ASSERT_TRUE(Poll([&] { return AccessibleDialog(app.Pid(), "Успешно")["dialog"] == 0; }, 20s))
        << "the result stayed";

    // Another program opens and has the keyboard; a request comes.
    App other(profile.ConfigHome(), CORVANE_E2E_OTHER_CLIENT);
    ASSERT_TRUE(other.WaitForWindow("200x150"));
    ASSERT_TRUE(Poll([&] { return MutterFocus() == other.WindowId(); })) << "focus on " << MutterFocus();
    ASSERT_FALSE(MutterAttention(app.WindowId()));
    server.Queue({keys.tokenUID, "session-behind", "Sign-in from Chrome on Windows", unixNow()});
    ASSERT_TRUE(dialogFocused(app, false)) << "no dialog in the window behind";
    EXPECT_TRUE(Poll([] { return notified("shown "); }, 10s)) << "the desktop's notification service was not asked";
    EXPECT_TRUE(notified("E2E Bank")) << "the notification does not name the issuer";
    // The window asked to be activated with no input of the user's behind it: mutter marks it
    // ("is ready") and leaves the focus where it is.
    EXPECT_TRUE(Poll([&] { return MutterAttention(app.WindowId()); }, 10s)) << "the window is not marked for attention";
    EXPECT_EQ(MutterFocus(), other.WindowId()) << "the program took the focus unasked";

    // The user comes back to the window: the keyboard is on the dialog; the answer withdraws
    // the notification.
    app.Focus();
    ASSERT_TRUE(dialogFocused(app, true)) << "the dialog did not take the keyboard when the window got it";
    EXPECT_TRUE(LoginDialogShown(app)) << (Snapshot("mutter-dialog-behind"), "the dialog is not on the screen");
    EXPECT_FALSE(MutterAttention(app.WindowId())) << "the mark stayed on the focused window";
    app.Key("Tab space");
    ASSERT_TRUE(server.WaitForAnswers(2)) << "no answer arrived";
    EXPECT_EQ(server.Answers()[1].SessionID, "session-behind");
    EXPECT_TRUE(Poll([] { return notified("closed "); }, 5s)) << "the notification stayed after the answer";
}

// A code copied through the accessibility bus alone (a screen reader's user pressing the copy
// button): no input reached the window since, and mutter takes a new selection only with newer
// input. At 30 seconds the main page says what the clear waits for, in words true for a window
// that has the focus; the user's next key empties the clipboard.
TEST(Mutter, CodeCopiedThroughTheAccessibilityBusLeavesAtTheNextInput) {
    if (!Mutter()) GTEST_SKIP() << "runs on mutter";
    constexpr int kFaster = 4;
    Enroller enroller;
    Profile profile;
    App app(profile.ConfigHome(), ProgramPath(), FastClock(kFaster));
    ASSERT_TRUE(app.WaitForWindow());
    ASSERT_TRUE(SetUpPin(app, profile, kPin));
    ASSERT_TRUE(Enrol(app, profile,
                      enroller.Link("otpauth://totp/E2E%20Mail:hana?secret=" + kSecret + "&issuer=E2E%20Mail"), false));
    clipboard::Put(kSentinel);
    ASSERT_TRUE(AccessiblePress(app.Pid(), "Копировать код:"));
    std::string code;
    ASSERT_TRUE(Poll([&] { return (code = clipboard::Text()) != kSentinel; })) << "nothing was copied";
    ASSERT_EQ(code.size(), 6U) << code;
    ASSERT_EQ(MutterFocus(), app.WindowId());

    // Half a minute of the program's time: the notice, and the code still there.
    std::vector<std::string> notice;
    ASSERT_TRUE(Poll([&] { return !(notice = AccessibleLabels(app.Pid(), "Код остаётся")).empty(); }, 30s))
        << "no notice; the clipboard holds " << clipboard::Text();
    EXPECT_EQ(notice.front(), "Код остаётся в буфере обмена до нажатия клавиши, щелчка или входа указателя в это окно");
    EXPECT_EQ(clipboard::Text(), code);

    app.Key("shift");
    EXPECT_TRUE(Poll([] { return clipboard::Text().empty(); }, 10s)) << "still on the clipboard";
    EXPECT_TRUE(Poll([&] { return AccessibleLabels(app.Pid(), "Код остаётся").empty(); })) << "the notice stayed";
}

}  // namespace
}  // namespace e2e
