// The real program under X and the clipboard as other programs see it: a copied code is
// offered with the "x-kde-passwordManagerHint" format saying "secret" and CopyQ's
// "application/x-copyq-hidden" saying "1", and when the program is
// asked to end (SIGTERM, as at a log-out) the code leaves the clipboard, while what another
// program copied after it stays. (The 30-second clearing is the lock test's.)
#include <gtest/gtest.h>

#include <signal.h>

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

}  // namespace
}  // namespace e2e
