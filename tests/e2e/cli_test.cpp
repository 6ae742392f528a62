// --version and --help print and end without a window, also while instances run: they are
// answered before the one-instance check and never count as an instance themselves. Anything
// else is an error, answered just as early; only a session manager's "-session <id>" starts
// the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "steps.h"

namespace e2e {
namespace {

struct Printed {
    std::string out;
    int status;
    std::string err;
};

Printed run(const std::string& arguments) {
    static testsupport::TempDir dir;
    const std::string errFile = dir.file("stderr");
    Printed p{"", -1, ""};
    // A program that opened its window instead of answering is ended, and fails the checks.
    // In the runtime folder of the instances the tests start, whose lock slots it meets.
    p.out = Shell("XDG_RUNTIME_DIR=" + Quote(RuntimeDir()) + " timeout 10 " + Quote(ProgramPath()) + " " + arguments +
                      " 2>" + Quote(errFile),
                  &p.status);
    p.err = testsupport::ReadFile(errFile);
    return p;
}

const char* const kWrongArguments[][2] = {
    {"--bogus", "Unknown option 'bogus'."},
    {"-x", "Unknown option 'x'."},
    {"-vh", "Unknown option 'vh'."},
    {"--version --bogus", "Unknown option 'bogus'."},
    {"-platform xcb", "Unknown option 'platform'."},
    {"-session", "Missing value after '-session'."},
    {"notes.txt", "Unexpected argument 'notes.txt': the program takes none."},
};

void expectWrongArgumentsRefused() {
    for (const auto& [arguments, message] : kWrongArguments) {
        const Printed p = run(arguments);
        EXPECT_EQ(p.status, 1) << arguments;
        EXPECT_EQ(p.out, "") << arguments;
        EXPECT_EQ(p.err, std::string("corvane-2fa-desktop: ") + message +
                             "\nTry 'corvane-2fa-desktop --help' for more information.\n")
            << arguments;
    }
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

TEST(CommandLine, WrongArgumentsAreRefused) { expectWrongArgumentsRefused(); }

TEST(CommandLine, VersionAndHelpWorkWhileInstancesRun) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    Profile profile;
    App first(profile.ConfigHome());
    ASSERT_TRUE(first.WaitForWindow());
    App second(profile.ConfigHome());
    ASSERT_TRUE(second.WaitForWindow("280x160")) << "a second start shows the warning window";

    expectOptionsAnswer();
    expectWrongArgumentsRefused();
    // A restore by the session manager is a plain start: it meets the instances and ends
    // quietly.
    for (const char* restore : {"-session 10d2c8a1_1", "--session=10d2c8a1_1"}) {
        const Printed p = run(restore);
        EXPECT_EQ(p.status, 1) << restore;
        EXPECT_EQ(p.err, "") << restore;
    }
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
