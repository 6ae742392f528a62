// Window actions on Wayland (weston, with Qt's own title bar): maximize, restore and a
// double-click on the title leave the program running and usable, the page in the middle of
// whatever size the compositor gave. (Under Xvfb without a window manager nobody offers them.)
#include <gtest/gtest.h>

#include "steps.h"

namespace e2e {
namespace {

// Qt's title bar buttons, from the content's top-left corner: its maximize button.
constexpr int kMaximizeX = 283, kTitleY = -16;

// The content's size when the window fills the screen: Qt's own title bar and borders around it.
std::string maximized() {
    const auto [width, height] = ScreenSize();
    return std::to_string(width - 6) + "x" + std::to_string(height - 33);
}

TEST(Window, MaximizeRestoreAndDoubleClickKeepTheProgram) {
    if (!Wayland()) GTEST_SKIP() << "window actions come from a compositor";
    Profile profile;
    App app(profile.ConfigHome());
    ASSERT_TRUE(app.WaitForWindow());
    app.Click(kMaximizeX, kTitleY);
    Settle(1500ms);
    ASSERT_EQ(app.WaitForExit(0ms), -1) << (Snapshot("window-maximized"), "maximize ended the program");
    // mutter's log tells the size it gave: the whole screen, without a panel.
    if (Mutter()) {
        EXPECT_TRUE(app.WaitForWindow(maximized())) << "not maximized";
    }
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

// GNOME's keys for the same: Super+Up maximizes, Super+Down restores.
TEST(Window, GnomeKeysMaximizeAndRestore) {
    if (!Mutter()) GTEST_SKIP() << "GNOME's keys";
    Profile profile;
    App app(profile.ConfigHome());
    ASSERT_TRUE(app.WaitForWindow());
    app.Key("super+Up");
    ASSERT_TRUE(app.WaitForWindow(maximized())) << "Super+Up did not maximize";
    app.Key("super+Down");
    ASSERT_TRUE(app.WaitForWindow()) << "Super+Down did not restore";
    ASSERT_EQ(app.WaitForExit(0ms), -1) << "the program ended";
    EXPECT_TRUE(SetUpPin(app, profile, "975310"));
}

}  // namespace
}  // namespace e2e
