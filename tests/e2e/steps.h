#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "driver.h"
#include "support/auth_server.h"

namespace e2e {

// Where things are in the 320x480 window (window coordinates of the widgets' centres).
namespace at {
inline constexpr int kSetupPinX = 145, kSetupPinY = 226;          // PIN setup: the first field
inline constexpr int kPinX = 145, kPinY = 222;                    // PIN page at start-up
inline constexpr int kLockedPinX = 145, kLockedPinY = 188;        // PIN page after the lock
inline constexpr int kStartAddX = 163, kStartAddY = 385;          // no-accounts page: "Add"
inline constexpr int kMainAddX = 296, kMainAddY = 24;             // main page toolbar: add
inline constexpr int kSettingsX = 20, kSettingsY = 20;            // main page toolbar: settings; pages: back
inline constexpr int kPeriodSelectX = 160, kPeriodSelectY = 259;  // lock period page: the drop-down
// Card buttons: the n-th card (from 0) lies 120 lower than the one before.
inline constexpr int kCardButtonX = 280, kCardStep = 120;
inline constexpr int kCopyY = 74, kNextY = 104;
// The login request dialog's buttons.
inline constexpr int kConfirmX = 100, kDeclineX = 220, kAnswerY = 340;
}  // namespace at

// The loopback authentication server handing out accounts by activation request id.
class Enroller {
public:
    // On a server of its own.
    Enroller();
    // On `server`, which must outlive the enroller: a push account polls the server that
    // activated it, so its logins are queued on the same one.
    explicit Enroller(testsupport::AuthServer& server);
    ~Enroller();
    Enroller(const Enroller&) = delete;
    Enroller& operator=(const Enroller&) = delete;
    // An activation link whose redemption gives the account of `otpauth` (sealed under a key);
    // `kind` "mobileauth" makes it a push account.
    [[nodiscard]] std::string Link(const std::string& otpauth, const std::string& kind = "mobileotp");
    [[nodiscard]] testsupport::AuthServer& Server() { return m_server; }
    // Answers every later redemption this late (set before the program asks).
    void SetDelay(std::chrono::milliseconds delay) { m_delay = delay; }

    // The token and the answer-signing key a link's account is given at its redemption.
    struct Keys {
        std::string tokenUID;
        std::string authkey;
    };
    [[nodiscard]] Keys KeysOf(const std::string& link) const;

private:
    void serve();

    std::unique_ptr<testsupport::AuthServer> m_own;
    testsupport::AuthServer& m_server;
    struct Account {
        std::string otpauth;
        std::string kind;
    };
    std::map<std::string, Account> m_accounts;  // request id as the program sends it
    std::chrono::milliseconds m_delay{0};
};

// A configuration folder of its own for one run of the program.
struct Profile {
    testsupport::TempDir dir;
    [[nodiscard]] std::string ConfigHome() const { return dir.path(); }
    [[nodiscard]] std::string DataFile() const { return dir.path() + "/corvane-2fa-desktop/data.cfg"; }
    [[nodiscard]] std::string Data() const;
};

// First start: chooses a PIN on the setup page; true once the data file holds it.
bool SetUpPin(App& app, const Profile& profile, const std::string& pin);
// Pastes the link into the add dialog (opened from the no-accounts page or the main page's
// toolbar) and presses its add button; true once the data file changed.
bool Enrol(App& app, const Profile& profile, const std::string& link, bool fromMainPage);
// Clicks the copy button of a card with something else on the clipboard first; what the
// clipboard then offers (the sentinel when nothing was copied).
std::string CopyFromCard(App& app, int card);
inline const std::string kSentinel = "clipboard-before";
// The login request dialog's title, as the accessibility bus names it.
inline const std::string kLoginDialogTitle = "Запрос на вход";
// Whether the login request dialog shows, with both its buttons enabled.
bool LoginDialogShown(const App& app);

}  // namespace e2e
