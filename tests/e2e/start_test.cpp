// Starts as a desktop may give them. One that fails, as a user who starts the program from a
// menu meets it: the data file is a link to nothing. A small window says why; the standard error
// stream keeps its line; closing the window ends the program with status 1. And a session
// without a bus: the program starts no bus daemon of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "steps.h"

namespace e2e {
namespace {

TEST(StartFailure, ADanglingDataFileLinkShowsAWindowAndEndsWithOne) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    Profile profile;
    const std::string folder = profile.ConfigHome() + "/corvane-2fa-desktop";
    std::filesystem::create_directories(folder);
    testsupport::WriteFile(folder + "/settings.cfg", R"({"language":"en"})");
    ASSERT_EQ(::symlink((profile.ConfigHome() + "/moved-away.cfg").c_str(), profile.DataFile().c_str()), 0);
    // The program's own standard error stream, kept in a file by a launcher of ours.
    const std::string err = profile.dir.file("stderr");
    const std::string launcher = profile.dir.file("launch");
    testsupport::WriteFile(launcher, "#!/bin/sh\nexec " + Quote(ProgramPath()) + " 2>" + Quote(err) + "\n");
    ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);

    App app(profile.ConfigHome(), launcher);
    ASSERT_TRUE(app.WaitForWindow("320x200")) << "the failure is shown in a window";
    EXPECT_EQ(app.WaitForExit(0ms), -1) << "the program waits for the user to read it";
    const std::string line = testsupport::ReadFile(err);
    EXPECT_NE(line.find(profile.DataFile() + " is a link to a file that does not exist"), std::string::npos) << line;
    app.Key("Return");
    EXPECT_EQ(app.WaitForExit(10s), 1) << app.Describe();
}

// Asked to connect without a bus address, the D-Bus library would run "dbus-launch --autolaunch"
// with our environment, and the daemon it starts outlives the program. A stand-in first on the
// PATH records any such run.
TEST(NoSessionBus, NoBusDaemonIsStarted) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    if (std::filesystem::exists("/usr/bin/dbus-launch")) GTEST_SKIP() << "the library would run the real dbus-launch";
    Profile profile;
    const std::string bin = profile.dir.file("bin");
    std::filesystem::create_directories(bin);
    const std::string ran = profile.dir.file("dbus-launch-ran");
    testsupport::WriteFile(bin + "/dbus-launch", "#!/bin/sh\necho \"$@\" >>" + Quote(ran) + "\nexit 1\n");
    ASSERT_EQ(::chmod((bin + "/dbus-launch").c_str(), 0755), 0);
    const std::string launcher = profile.dir.file("launch");
    testsupport::WriteFile(launcher, "#!/bin/sh\nexec env -u DBUS_SESSION_BUS_ADDRESS PATH=" + Quote(bin) +
                                         ":\"$PATH\" " + Quote(ProgramPath()) + "\n");
    ASSERT_EQ(::chmod(launcher.c_str(), 0755), 0);

    App app(profile.ConfigHome(), launcher);
    ASSERT_TRUE(app.WaitForWindow());
    Settle(1s);
    EXPECT_FALSE(std::filesystem::exists(ran)) << testsupport::ReadFile(ran);
    EXPECT_EQ(app.WaitForExit(0ms), -1);
}

}  // namespace
}  // namespace e2e
