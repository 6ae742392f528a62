#include "steps.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "global/encoding.h"

namespace e2e {
namespace {

const std::string kKey = global::Base32Encode("e2e-activation-k").substr(0, 26);

// The request id of a link as the program sends it: without its hyphens.
std::string sentId(std::string id) {
    std::erase(id, '-');
    return id;
}

}  // namespace

Enroller::Enroller() : m_own(std::make_unique<testsupport::AuthServer>()), m_server(*m_own) { serve(); }

Enroller::Enroller(testsupport::AuthServer& server) : m_server(server) { serve(); }

Enroller::~Enroller() {
    // A server that stays behind no longer reaches into this enroller.
    if (!m_own) m_server.SetReply("/register", testsupport::Reply::Json(404, "{}"));
}

void Enroller::serve() {
    m_server.SetHandler("/register", [this](const testsupport::RecordedRequest& request) {
        const auto body = nlohmann::json::parse(request.Body, nullptr, false);
        const std::string id = body.is_object() && body.contains("reqID") && body["reqID"].is_string()
                                   ? body["reqID"].get<std::string>()
                                   : std::string();
        const auto found = m_accounts.find(id);
        if (found == m_accounts.end()) return testsupport::Reply::Json(404, "{}");
        const Keys keys = {"token-" + id, "k3y-" + id};
        const nlohmann::json content = {
            {"otp", found->second.otpauth}, {"tokenUID", keys.tokenUID}, {"authkey", keys.authkey}};
        testsupport::Reply reply =
            testsupport::Reply::Json(200, testsupport::ActivationReply(found->second.kind, content, kKey));
        return m_delay.count() > 0 ? testsupport::Reply::Slow(m_delay, reply) : reply;
    });
}

std::string Enroller::Link(const std::string& otpauth, const std::string& kind) {
    char id[40];
    std::snprintf(id, sizeof id, "5e2e0000-0000-4000-8000-%012zu", m_accounts.size() + 1);
    m_accounts[sentId(id)] = {otpauth, kind};
    return "mavticket://" + std::string(id) + "?address=" + m_server.Address() + "&key=" + kKey + "&pinLen=6";
}

Enroller::Keys Enroller::KeysOf(const std::string& link) const {
    const std::string scheme = "mavticket://";
    const std::string id = sentId(link.substr(scheme.size(), link.find('?') - scheme.size()));
    return {"token-" + id, "k3y-" + id};
}

std::string Profile::Data() const {
    return testsupport::FileExists(DataFile()) ? testsupport::ReadFile(DataFile()) : "";
}

bool SetUpPin(App& app, const Profile& profile, const std::string& pin) {
    app.Click(at::kSetupPinX, at::kSetupPinY);
    app.Type(pin);
    app.Key("Tab");
    app.Type(pin);
    app.Key("Return");
    const bool saved = Poll([&] { return !profile.Data().empty(); });
    if (!saved) Snapshot("pin-setup-failed");
    return saved;
}

bool Enrol(App& app, const Profile& profile, const std::string& link, bool fromMainPage) {
    const std::string before = profile.Data();
    if (fromMainPage)
        app.Click(at::kMainAddX, at::kMainAddY);
    else
        app.Click(at::kStartAddX, at::kStartAddY);
    app.Type(link);
    app.Key("Tab");
    app.Key("space");
    const bool saved = Poll([&] { return profile.Data() != before; }, 10s);
    if (!saved) Snapshot("enrolment-failed");
    Settle(500ms);  // the main page is built after the save
    return saved;
}

std::string CopyFromCard(App& app, int card) {
    clipboard::Put(kSentinel);
    app.Click(at::kCardButtonX, at::kCopyY + card * at::kCardStep);
    Poll([] { return clipboard::Text() != kSentinel; }, 2s);
    return clipboard::Text();
}

bool LoginDialogShown(const App& app) {
    if (Mutter()) {
        // The dialog as the accessibility bus has it (the title in the default language); and on
        // the screen, as below, where mutter's screencast gives one.
        auto found = AccessibleDialog(app.Pid(), kLoginDialogTitle);
        if (found["dialog"] != 1 || found["buttons"] < 2) return false;
        if (std::getenv("CORVANE_E2E_SCREENCAST") == nullptr) return true;
    }
    // The edges of the two buttons: confirm blue (darker under the mouse), decline on its grey backing.
    const int edge = 26;
    const std::string confirm = app.Colour(at::kConfirmX - edge, at::kAnswerY);
    return (confirm == "#006EB0" || confirm == "#00609C") &&
           app.Colour(at::kDeclineX - edge, at::kAnswerY) == "#D9D9D6";
}

}  // namespace e2e
