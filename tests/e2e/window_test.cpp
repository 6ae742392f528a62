// Window actions on Wayland (weston, with Qt's own title bar): maximize, restore and a
// double-click on the title leave the program running and usable, the page in the middle of
// whatever size the compositor gave. (Under Xvfb without a window manager nobody offers them.)
#include <gtest/gtest.h>

#include "steps.h"

namespace e2e {
namespace {

// Qt's title bar buttons, from the content's top-left corner: its maximize button.
constexpr int kMaximizeX = 283, kTitleY = -16;

TEST(Window, MaximizeRestoreAndDoubleClickKeepTheProgram) {
    if (!Wayland()) GTEST_SKIP() << "window actions come from a compositor";
    Profile profile;
    App app(profile.ConfigHome());
    ASSERT_TRUE(app.WaitForWindow());
    app.Click(kMaximizeX, kTitleY);
    Settle(1500ms);
    ASSERT_EQ(app.WaitForExit(0ms), -1) << (Snapshot("window-maximized"), "maximize ended the program");
    // Maximized, the title bar spans the top of the screen (the session has no panel): restore at
    // its right end.
    PointAt(ScreenSize().first - 40, 15, "click 1");
    Settle(1500ms);
    ASSERT_EQ(app.WaitForExit(0ms), -1) << (Snapshot("window-restored"), "restore ended the program");
    ASSERT_TRUE(app.WaitForWindow()) << (Snapshot("window-not-restored"), "the 320x480 window did not come back");
    // Still usable: the PIN setup goes through.
    EXPECT_TRUE(SetUpPin(app, profile, "246801"));

    // A double-click on the title asks for the same kind of change.
    const auto [left, top] = app.Origin();
    PointAt(left + 100, top + kTitleY, "click --repeat 2 --delay 80 1");
    Settle(1500ms);
    EXPECT_EQ(app.WaitForExit(0ms), -1) << (Snapshot("window-double-click"), "a double-click ended the program");
}

}  // namespace
}  // namespace e2e
