// The real program under X and the clipboard as other programs see it: a copied code is
// offered with the "x-kde-passwordManagerHint" format saying "secret" and CopyQ's
// "application/x-copyq-hidden" saying "1", and when the program is
// asked to end (SIGTERM, as at a log-out) the code leaves the clipboard, while what another
// program copied after it stays. (The 30-second clearing is the lock test's.)
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "steps.h"

namespace e2e {
namespace {

const std::string kPin = "913524";
const std::string kSecret = "NBSWY3DPO5XXE3DENBSWY3DPO5XXE3DE";
const std::string kNewer = "a note copied later";

// Copies the first card's code and checks what the clipboard offers; empty on failure.
std::string copySecret(App& app) {
    std::string code;
    const bool copied = Poll(
        [&] {
            code = CopyFromCard(app, 0);
            return code != kSentinel;
        },
        15s);
    if (!copied || code.size() != 6) return {};
    EXPECT_EQ(clipboard::Text(), code);
    EXPECT_EQ(clipboard::Get("x-kde-passwordManagerHint"), "secret")
        << "a copied code is marked for clipboard managers";
    EXPECT_EQ(clipboard::Get("application/x-copyq-hidden"), "1") << "a copied code is marked for CopyQ";
    // Middle-click pastes the primary selection: a code never goes there. (weston offers no
    // primary selection to Wayland clients.)
    if (!Wayland()) {
        EXPECT_NE(Shell("xclip -selection primary -o 2>/dev/null"), code);
    }
    return code;
}

TEST(EndToEnd, CopiedCodeIsSecretAndLeavesTheClipboardAtExitUnlessReplaced) {
    Enroller enroller;
    Profile profile;
    for (const bool newerCopy : {false, true}) {
        SCOPED_TRACE(newerCopy ? "another program copied since" : "the code is still there");
        App app(profile.ConfigHome());
        ASSERT_TRUE(app.WaitForWindow());
        if (profile.Data().empty()) {
            ASSERT_TRUE(SetUpPin(app, profile, kPin));
            ASSERT_TRUE(
                Enrol(app, profile, enroller.Link("otpauth://totp/E2E:dana?secret=" + kSecret + "&issuer=E2E"), false));
        } else {
            app.Click(at::kPinX, at::kPinY);
            app.Type(kPin);
            app.Key("Return");
        }
        ASSERT_FALSE(copySecret(app).empty()) << "no code was copied";
        if (newerCopy) clipboard::Put(kNewer);

        ::kill(app.Pid(), SIGTERM);
        ASSERT_EQ(app.WaitForExit(10s), 0) << "SIGTERM ends the program as a normal quit does";
        if (newerCopy) {
            EXPECT_EQ(clipboard::Text(), kNewer);
        } else {
            EXPECT_EQ(clipboard::Text(), "") << "the code outlived the program";
            EXPECT_EQ(clipboard::Get("x-kde-passwordManagerHint"), "");
            EXPECT_EQ(clipboard::Get("application/x-copyq-hidden"), "");
        }
    }
}

// A code copied with the card's button, then only the pointer: it leaves the window and comes
// back a while later, while the window keeps the keyboard. That entry is input a clear may use
// (on Wayland the compositor wants input newer than the copy): the code leaves the clipboard at
// 30 seconds, without a key or a click.
TEST(EndToEnd, PointerComingBackIsEnoughForTheClearAt30Seconds) {
    constexpr int kFaster = 4;
    Enroller enroller;
    Profile profile;
    App app(profile.ConfigHome(), ProgramPath(), FastClock(kFaster));
    ASSERT_TRUE(app.WaitForWindow());
    ASSERT_TRUE(SetUpPin(app, profile, kPin));
    ASSERT_TRUE(Enrol(app, profile, enroller.Link("otpauth://totp/E2E:finn?secret=" + kSecret + "&issuer=E2E"), false));
    const std::string code = CopyFromCard(app, 0);
    ASSERT_EQ(code.size(), 6U) << code;
    const auto [left, top] = app.Origin();
    const auto [width, height] = ScreenSize();
    PointAt(std::min(left + 600, width - 10), std::min(top + 240, height - 10), "");  // off the window
    Settle(500ms);
    // Back as a hand moves it: over the title bar first (Qt draws it on Wayland), then down
    // into the list; nothing pressed.
    PointAt(left + 160, top - 12, "");
    Settle(500ms);
    MovePointerBy(0, 200);
    EXPECT_TRUE(Poll([] { return clipboard::Text().empty(); }, 30s)) << "still on the clipboard: " << clipboard::Text();
}

}  // namespace
}  // namespace e2e
