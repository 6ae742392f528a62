// The real program under X, driven from outside: first start, PIN setup, enrolment of a TOTP
// and an HOTP account through the add dialog, their codes as another program receives them
// from the clipboard, and the data file as an independent decryptor reads it.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "steps.h"

namespace e2e {
namespace {

const std::string kPin = "480213";
const std::string kTotpSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
const std::string kHotpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

long long unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether a library whose file name contains `part` is mapped into the process.
bool mapped(pid_t pid, const std::string& part) {
    return testsupport::ReadFile("/proc/" + std::to_string(pid) + "/maps").find(part) != std::string::npos;
}

bool offered(const std::string& target) {
    for (const auto& t : clipboard::Targets())
        if (t == target) return true;
    return false;
}

TEST(EndToEnd, FirstStartEnrolmentCodesAndDataFile) {
    Enroller enroller;
    Profile profile;
    App app(profile.ConfigHome());
    ASSERT_TRUE(app.WaitForWindow()) << "no 320x480 window";
    EXPECT_EQ(profile.Data(), "") << "a first start begins with an empty data file";
    // The task bar finds the desktop entry through the window's class (X11; on Wayland the
    // app id, in the protocol test).
    if (!Wayland()) {
        EXPECT_EQ(Shell("xprop -id " + app.WindowId() + " WM_CLASS"),
                  "WM_CLASS(STRING) = \"corvane-2fa-desktop\", \"corvane-2fa-desktop\"\n");
    }
    EXPECT_NE(testsupport::ReadFile(CORVANE_E2E_DESKTOP_ENTRY).find("\nStartupWMClass=corvane-2fa-desktop\n"),
              std::string::npos);

    // The first page needs no cryptography, network or SVG engine: those load when first used.
    for (const char* library : {"libcrypto", "libcurl", "libqsvgicon", "libQt6Svg"})
        EXPECT_FALSE(mapped(app.Pid(), library)) << library << " loaded before it was needed";

    ASSERT_TRUE(SetUpPin(app, profile, kPin));
    EXPECT_TRUE(mapped(app.Pid(), "libcrypto")) << "the PIN was saved encrypted";
    ASSERT_TRUE(Enrol(app, profile,
                      enroller.Link("otpauth://totp/E2E%20Mail:alice?secret=" + kTotpSecret +
                                    "&issuer=E2E%20Mail&algorithm=SHA256&digits=8&period=30"),
                      false));
    ASSERT_TRUE(Enrol(
        app, profile,
        enroller.Link("otpauth://hotp/E2E%20VPN:bob?secret=" + kHotpSecret + "&issuer=E2E%20VPN&counter=5"), true));
    ASSERT_TRUE(enroller.Server().WaitForRequests(2));

    // The TOTP card's code, as of the moment of the copy (the card is at most a second old).
    const long long before = unixNow() - 1;
    const std::string totp = CopyFromCard(app, 0);
    const long long after = unixNow();
    EXPECT_TRUE(totp == Totp(kTotpSecret, before, "SHA256", 8) || totp == Totp(kTotpSecret, after, "SHA256", 8))
        << "copied " << totp;
    EXPECT_EQ(totp.size(), 8U);
    EXPECT_TRUE(offered("x-kde-passwordManagerHint")) << "a copied code is marked for clipboard managers";

    // The HOTP card copies nothing until its next code is asked for; then counter 6's code.
    EXPECT_EQ(CopyFromCard(app, 1), kSentinel);
    const std::string saved = profile.Data();
    app.Click(at::kCardButtonX, at::kNextY + at::kCardStep);
    ASSERT_TRUE(Poll([&] { return profile.Data() != saved; })) << "the new counter is saved";
    Settle();
    EXPECT_EQ(CopyFromCard(app, 1), Hotp(kHotpSecret, 6, 6));

    // The data file opens with the PIN and this machine's identifier, without the program.
    const std::string plain = DecryptDataFile(profile.DataFile(), kPin);
    ASSERT_FALSE(plain.empty()) << "the independent decryptor failed";
    const auto data = nlohmann::json::parse(plain, nullptr, false);
    ASSERT_TRUE(data.is_object()) << plain;
    const auto& tickets = data.at("Tickets");
    ASSERT_EQ(tickets.size(), 2U);
    EXPECT_EQ(tickets[0].at("Type"), "totp");
    EXPECT_EQ(tickets[0].at("Issuer"), "E2E Mail");
    EXPECT_EQ(tickets[0].at("Account"), "alice");
    EXPECT_EQ(tickets[0].at("RawSecret"), kTotpSecret);
    EXPECT_EQ(tickets[0].at("Algorithm"), "SHA256");
    EXPECT_EQ(tickets[0].at("Digits"), 8);
    EXPECT_EQ(tickets[0].at("AT").at("Address"), enroller.Server().Address());
    EXPECT_EQ(tickets[1].at("Type"), "hotp");
    EXPECT_EQ(tickets[1].at("RawSecret"), kHotpSecret);
    EXPECT_EQ(tickets[1].at("Hotp").at("Counter"), 6);
    EXPECT_FALSE(nlohmann::json::parse(DecryptDataFile(profile.DataFile(), "480214"), nullptr, false).is_object())
        << "another PIN does not open it";
}

}  // namespace
}  // namespace e2e
