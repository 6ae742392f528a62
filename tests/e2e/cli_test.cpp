// --version and --help print and end without a window, also while instances run: they are
// answered before the one-instance check and never count as an instance themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#include "steps.h"

namespace e2e {
namespace {

struct Printed {
    std::string out;
    int status;
};

Printed run(const std::string& arguments) {
    Printed p{"", -1};
    p.out = Shell(Quote(ProgramPath()) + " " + arguments + " 2>/dev/null", &p.status);
    return p;
}

void expectOptionsAnswer() {
    const Printed version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "corvane-2fa-desktop " CORVANE_E2E_VERSION "\n");
    EXPECT_EQ(run("-v").out, version.out);
    const Printed help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--help"), std::string::npos) << help.out;
}

TEST(CommandLine, VersionAndHelpPrintAndEnd) { expectOptionsAnswer(); }

TEST(CommandLine, VersionAndHelpWorkWhileInstancesRun) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    Profile profile;
    App first(profile.ConfigHome());
    ASSERT_TRUE(first.WaitForWindow());
    App second(profile.ConfigHome());
    ASSERT_TRUE(second.WaitForWindow("280x160")) << "a second start shows the warning window";

    expectOptionsAnswer();
    // Two instances run, so a plain start ends at once with status 1; the options did not
    // change that count, and both windows are still there.
    App third(profile.ConfigHome());
    EXPECT_EQ(third.WaitForExit(10s), 1);
    EXPECT_EQ(first.WaitForExit(0ms), -1);
    EXPECT_EQ(second.WaitForExit(0ms), -1);
    EXPECT_EQ(profile.Data(), "") << "the options touched no file";
}

}  // namespace
}  // namespace e2e
