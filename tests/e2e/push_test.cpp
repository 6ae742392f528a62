// The real program under X answering login requests: two push accounts enrolled through the
// add dialog from one loopback server; the window shows each request the server lists, and
// the user clicks Confirm on one and declines the other from the keyboard. The server's side
// checks that each answer names its own request and is signed with its own account's key;
// the signature is recomputed here with OpenSSL, the code with oathtool.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "parseurl/otpurl.h"
#include "steps.h"
#include "support/push_server.h"

namespace e2e {
namespace {

const std::string kPin = "602417";
const std::string kBankSecret = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";
const std::string kShopSecret = "OV3HO6DZPIYTEMZUGU3DOOBZGAYTEMZU";

long long unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Standard base64 of HMAC-SHA-256, as the server signs and checks an answer.
std::string hmacSha256Base64(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length) == nullptr)
        return {};
    std::string encoded(4 * ((static_cast<size_t>(length) + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), mac, static_cast<int>(length));
    return encoded;
}

// The push state of each account, as the data file holds it.
std::vector<int> pushStates(const Profile& profile, const std::string& pin) {
    const auto data = nlohmann::json::parse(DecryptDataFile(profile.DataFile(), pin), nullptr, false);
    std::vector<int> states;
    if (data.is_object() && data.contains("Tickets") && data["Tickets"].is_array())
        for (const auto& ticket : data["Tickets"])
            states.push_back(ticket.value("PAT", nlohmann::json{}).value("State", 0));
    return states;
}

// The dialog opens on the answer to a poll: looks at the window after each of the next
// `polls` polls, rather than reading the screen all the time.
bool dialogAfterPolls(const testsupport::PushServer& server, const App& app, int polls) {
    for (int i = 0; i < polls; ++i) {
        if (!server.WaitForPolls(server.Polls().size() + 1)) return false;
        Settle(400ms);
        if (LoginDialogShown(app)) return true;
    }
    return false;
}

TEST(EndToEnd, LoginRequestsConfirmedAndDeclined) {
    testsupport::PushServer server;
    Enroller enroller(server.server());  // after the server: it answers on the server's "/register"
    Profile profile;
    App app(profile.ConfigHome());
    ASSERT_TRUE(app.WaitForWindow());
    ASSERT_TRUE(SetUpPin(app, profile, kPin));

    const std::string bankLink =
        enroller.Link("otpauth://totp/E2E%20Bank:dave?secret=" + kBankSecret + "&issuer=E2E%20Bank", "mobileauth");
    const std::string shopLink =
        enroller.Link("otpauth://totp/E2E%20Shop:erin?secret=" + kShopSecret + "&issuer=E2E%20Shop", "mobileauth");
    const Enroller::Keys bank = enroller.KeysOf(bankLink);
    const Enroller::Keys shop = enroller.KeysOf(shopLink);
    server.Enrol(bank.tokenUID, bank.authkey, kBankSecret);
    server.Enrol(shop.tokenUID, shop.authkey, kShopSecret);
    ASSERT_TRUE(Enrol(app, profile, bankLink, false));
    ASSERT_TRUE(Enrol(app, profile, shopLink, true));

    // Both tokens polled, then a login request for each; the window shows them one at a time.
    ASSERT_TRUE(Poll(
        [&] {
            for (const auto& tokens : server.Polls())
                if (tokens == std::vector<std::string>{bank.tokenUID, shop.tokenUID}) return true;
            return false;
        },
        10s))
        << "the second account joined no poll";
    server.Queue({bank.tokenUID, "session-bank", "Sign-in from Firefox on Linux", unixNow()});
    server.Queue({shop.tokenUID, "session-shop", "Sign-in from Chrome on Windows", unixNow()});

    // The bank's request first, as the server lists it: confirmed with the mouse.
    ASSERT_TRUE(dialogAfterPolls(server, app, 3)) << (Snapshot("push-no-dialog"), "no dialog");
    const long long confirmedFrom = unixNow();
    app.Click(at::kConfirmX, at::kAnswerY);
    ASSERT_TRUE(server.WaitForAnswers(1)) << (Snapshot("push-no-confirm"), "no answer arrived");
    const long long confirmedBy = unixNow();
    Settle();
    EXPECT_FALSE(LoginDialogShown(app)) << "the dialog stayed after the answer";
    // The result pop-up counts down; then the shop's request, declined from the keyboard (the
    // dialog opens with no button focused; Tab reaches Confirm, a second Tab Decline).
    ASSERT_TRUE(dialogAfterPolls(server, app, 5)) << (Snapshot("push-no-second-dialog"), "no second dialog");
    app.Focus();
    app.Key("Tab Tab space");
    ASSERT_TRUE(server.WaitForAnswers(2)) << (Snapshot("push-no-decline"), "no answer arrived");
    const std::string declinedData = profile.Data();

    const auto answers = server.Answers();
    ASSERT_EQ(answers.size(), 2U);
    const auto& confirmed = answers[0];
    EXPECT_EQ(confirmed.TokenUID, bank.tokenUID);
    EXPECT_EQ(confirmed.SessionID, "session-bank");
    EXPECT_TRUE(confirmed.Accepted);
    EXPECT_TRUE(confirmed.ValueOTP == Totp(kBankSecret, confirmedFrom, "SHA1", 6) ||
                confirmed.ValueOTP == Totp(kBankSecret, confirmedBy, "SHA1", 6))
        << "the bank's code of the tap moment, not " << confirmed.ValueOTP;
    EXPECT_EQ(confirmed.Hmac,
              hmacSha256Base64(bank.authkey, bank.tokenUID + ":session-bank:true:" + confirmed.ValueOTP));
    EXPECT_TRUE(confirmed.Valid()) << confirmed.Body;

    const auto& declined = answers[1];
    EXPECT_EQ(declined.TokenUID, shop.tokenUID);
    EXPECT_EQ(declined.SessionID, "session-shop");
    EXPECT_FALSE(declined.Accepted);
    EXPECT_EQ(declined.ValueOTP, "");
    EXPECT_EQ(declined.Hmac, hmacSha256Base64(shop.authkey, shop.tokenUID + ":session-shop:false"));
    EXPECT_TRUE(declined.Valid()) << declined.Body;

    // Once the result pop-up has closed, the data file records each account's last answer. (A
    // poll that finds the answered request gone may save "ended" first, during the countdown.)
    const std::vector<int> answered = {parseurl::AuthStateConfirmed, parseurl::AuthStateDeclined};
    std::string seen = declinedData;
    std::vector<int> states;
    EXPECT_TRUE(Poll(
        [&] {
            if (profile.Data() == seen) return false;
            seen = profile.Data();
            states = pushStates(profile, kPin);
            return states == answered;
        },
        10s))
        << "saved states " << nlohmann::json(states).dump();
    // Polling goes on with both tokens, and shows nothing for the answered requests.
    ASSERT_TRUE(server.WaitForPolls(server.Polls().size() + 1)) << "polling stopped after the answers";
    EXPECT_EQ(server.Polls().back(), (std::vector<std::string>{bank.tokenUID, shop.tokenUID}));
    Settle(400ms);
    EXPECT_FALSE(LoginDialogShown(app)) << "a dialog opened for an answered request";
}

}  // namespace
}  // namespace e2e
