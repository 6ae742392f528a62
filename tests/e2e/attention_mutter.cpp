// A login request on GNOME (a headless mutter, see mutter-session): while the program has the
// focus the dialog opens focused in its window and is answered from the keyboard; while another
// program has it, mutter keeps the focus where it is (no window takes it unasked), the desktop's
// notification service is asked to show the request, and the dialog waits in the window, focused
// as soon as the user comes back, the notification withdrawn once it is answered.
#include <gtest/gtest.h>

#include <chrono>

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

// The dialog shown, and focused inside the active window (or not).
bool dialogFocused(const App& app, bool focused) {
    return Poll(
        [&] {
            auto found = AccessibleDialog(app.Pid(), kLoginDialogTitle);
            return found["dialog"] == 1 && found["buttons"] >= 2 && found["focus"] == int(focused) &&
                   found["active"] == int(focused);
        },
        20s);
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
    App app(profile.ConfigHome());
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
    server.Queue({keys.tokenUID, "session-behind", "Sign-in from Chrome on Windows", unixNow()});
    ASSERT_TRUE(dialogFocused(app, false)) << "no dialog in the window behind";
    EXPECT_TRUE(Poll([] { return notified("shown "); }, 10s)) << "the desktop's notification service was not asked";
    EXPECT_TRUE(notified("E2E Bank")) << "the notification does not name the issuer";
    EXPECT_EQ(MutterFocus(), other.WindowId()) << "the program took the focus unasked";

    // The user comes back to the window: the keyboard is on the dialog; the answer withdraws
    // the notification.
    app.Focus();
    ASSERT_TRUE(dialogFocused(app, true)) << "the dialog did not take the keyboard when the window got it";
    app.Key("Tab space");
    ASSERT_TRUE(server.WaitForAnswers(2)) << "no answer arrived";
    EXPECT_EQ(server.Answers()[1].SessionID, "session-behind");
    EXPECT_TRUE(Poll([] { return notified("closed "); }, 5s)) << "the notification stayed after the answer";
}

}  // namespace
}  // namespace e2e
