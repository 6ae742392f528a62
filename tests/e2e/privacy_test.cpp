// What typing a PIN lets out of the process through the desktop: nothing. On the accessibility
// bus (a private one, with a listener as any program of the session could run) the PIN field
// announces masked characters only, with its password role; on Wayland no text-input request
// to the compositor (and its input method) carries the PIN, as weston's protocol log shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "steps.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

const std::string kPin = "135790";
// The eye button at the first field's right end.
constexpr int kEyeX = 256;

bool holdsPinDigit(const std::string& text) { return text.find_first_of(kPin) != std::string::npos; }

// Types the PIN into both fields of the setup page, the first one shown by the eye button
// halfway through, a character deleted and typed again.
void typePins(App& app) {
    app.Click(at::kSetupPinX, at::kSetupPinY);
    app.Type(kPin.substr(0, 3));
    app.Click(kEyeX, at::kSetupPinY);
    app.Type(kPin.substr(3));
    app.Key("BackSpace");
    app.Type(kPin.substr(5));
    app.Key("Tab");
    app.Type(kPin);
}

// The session's accessibility bus (a private one) with a listener on it, as any program of the
// session could run; the events it heard, one a line.
class BusListener {
public:
    BusListener() {
        (void)Shell("/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 & echo $! > " +
                    Quote(m_dir.file("launcher.pid")));
        (void)Shell("/usr/bin/python3 " + Quote(std::string(CORVANE_E2E_SOURCE_DIR) + "/atspi_listen.py") + " > " +
                    Quote(m_dir.file("events.txt")) + " 2>&1 & echo $! > " + Quote(m_dir.file("listener.pid")));
    }
    ~BusListener() {
        (void)Shell("kill $(cat " + Quote(m_dir.file("listener.pid")) + " " + Quote(m_dir.file("launcher.pid")) + ")");
    }
    BusListener(const BusListener&) = delete;
    BusListener& operator=(const BusListener&) = delete;
    [[nodiscard]] bool WaitUntilListening() const {
        return Poll([&] { return Events().find("ready") != std::string::npos; }, 15s);
    }
    [[nodiscard]] std::string Events() const { return testsupport::ReadFile(m_dir.file("events.txt")); }

private:
    testsupport::TempDir m_dir;
};

// The event's own fields after the type and role: the text inserted or removed, and the
// field's text as the listener read it.
std::string eventData(const std::string& line) { return line.substr(line.find('\t', line.find('\t') + 1)); }

TEST(Privacy, AccessibilityBusHearsNoPinCharacter) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a private session bus";
    const BusListener listener;
    ASSERT_TRUE(listener.WaitUntilListening()) << listener.Events();

    Profile profile;
    // Qt's bridge otherwise waits for a screen reader to say that one runs.
    App app(profile.ConfigHome(), ProgramPath(), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    ASSERT_TRUE(app.WaitForWindow());
    typePins(app);
    Settle(1s);

    std::istringstream lines(listener.Events());
    int inserts = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("password text") == std::string::npos) continue;
        EXPECT_FALSE(holdsPinDigit(eventData(line))) << line;
        if (line.rfind("object:text-changed:insert", 0) == 0) ++inserts;
    }
    EXPECT_GE(inserts, 2 * static_cast<int>(kPin.size())) << "each typed character is announced, masked\n"
                                                          << listener.Events();
}

// The activation link typed into the add dialog: its field announces mask characters only, as a
// PIN field does; neither its key nor the rest of the link goes on the bus.
TEST(Privacy, AccessibilityBusHearsNoLink) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a private session bus";
    const BusListener listener;
    ASSERT_TRUE(listener.WaitUntilListening()) << listener.Events();

    Enroller enroller;
    const std::string link = enroller.Link("otpauth://totp/Bus:link?secret=JBSWY3DPEHPK3PXP&issuer=Bus");
    const size_t keyAt = link.find("&key=") + 5;
    const std::string key = link.substr(keyAt, link.find('&', keyAt) - keyAt);
    Profile profile;
    App app(profile.ConfigHome(), ProgramPath(), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    ASSERT_TRUE(app.WaitForWindow());
    ASSERT_TRUE(SetUpPin(app, profile, kPin));
    ASSERT_TRUE(Enrol(app, profile, link, false)) << "the link added nothing";
    Settle(1s);

    const std::string events = listener.Events();
    EXPECT_EQ(events.find(key), std::string::npos) << events;
    EXPECT_EQ(events.find("mavticket"), std::string::npos) << events;
    std::istringstream lines(events);
    int inserts = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("object:text-changed:insert", 0) != 0 || line.find("password text") == std::string::npos)
            continue;
        // Mask characters only, never a character of the link (nor of the PIN typed before it).
        ++inserts;
        const std::string data = eventData(line);
        EXPECT_EQ(data.find_first_of("mavticketADJBSWYPXH:/?&="), std::string::npos) << line;
        EXPECT_FALSE(holdsPinDigit(data)) << line;
    }
    EXPECT_GE(inserts, static_cast<int>(link.size())) << "each typed character is announced, masked\n" << events;
}

TEST(Privacy, TextInputRequestsCarryNoPin) {
    const char* log = std::getenv("CORVANE_E2E_PROTOCOL_LOG");
    if (!Wayland() || log == nullptr) GTEST_SKIP() << "needs weston's protocol log";
    Profile profile;
    App app(profile.ConfigHome());
    ASSERT_TRUE(app.WaitForWindow());
    typePins(app);
    Settle(1s);

    std::istringstream lines(testsupport::ReadFile(log));
    const std::regex quoted("\"([^\"]*)\"");
    int textInput = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find(kPin), std::string::npos) << line;
        // The program's requests to the text-input object (the compositor's events name the
        // interface in quotes too, with its version digit).
        if (line.find(" rq zwp_text_input") == std::string::npos) continue;
        ++textInput;
        for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it)
            EXPECT_FALSE(holdsPinDigit((*it)[1].str())) << line;
    }
    EXPECT_GT(textInput, 0) << "the program spoke to no input method at all: nothing was checked";
}

}  // namespace
}  // namespace e2e
