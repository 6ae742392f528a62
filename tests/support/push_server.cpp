/*
 * Imitates a push-authentication server on top of AuthServer, using a large keep-alive so that one
 * polling connection lasts many cycles. Tests enrol token keys and queue logins or raw list
 * elements. "/updateTokens" lists the queued entries that match the tokens the client reports,
 * "/acceptToken" records each answer and checks its HMAC, one-time code, device time and member
 * order, and "/getRemovedTokens" reports withdrawn tokens. Each handler records what it received
 * before checking for a failure reply set by Fail, which is cleared by Heal. The handlers run on
 * the server's threads and share every list under m_mutex, and m_changed wakes the Wait methods.
 */
#include "support/push_server.h"

#include <algorithm>
#include <regex>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "global/encoding.h"

namespace testsupport {
namespace {

using nlohmann::json;

// Parsing with exceptions turned off yields a non-object on bad JSON, so bad JSON, a missing
// member or a non-array all give an empty list. Elements that are not strings are kept as their
// JSON text; 42, for example, becomes "42".
std::vector<std::string> tokenList(const std::string& body, const char* member) {
    std::vector<std::string> out;
    const json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object()) return out;
    const auto it = parsed.find(member);
    if (it == parsed.end() || !it->is_array()) return out;
    for (const auto& t : *it) out.push_back(t.is_string() ? t.get<std::string>() : t.dump());
    return out;
}

template <typename Json>
std::string stringMember(const Json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->template get<std::string>() : std::string{};
}

}  // namespace

// Returns an empty string when the secret does not decode or the period is not positive. Otherwise
// the counter is unixTime / period; unixTime 59 with period 30 gives counter 1, written as eight
// big-endian bytes ending in 01 and signed with HMAC-SHA-1.
std::string ReferenceTotp(const std::string& base32Secret, int64_t unixTime, int64_t period, int digits) {
    std::string padded = base32Secret;
    while (padded.size() % 8 != 0) padded.push_back('=');
    auto key = global::Base32Decode(padded);
    if (!key || period <= 0) return {};
    uint64_t counter = static_cast<uint64_t>(unixTime / period);
    unsigned char msg[8];
    for (int i = 7; i >= 0; --i) {
        msg[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char mac[20];
    unsigned int len = 0;
    static const unsigned char kEmpty = 0;
    HMAC(EVP_sha1(), key->empty() ? static_cast<const void*>(&kEmpty) : key->data(), static_cast<int>(key->size()), msg,
         sizeof msg, mac, &len);
    // The low four bits of the last byte choose an offset from 0 to 15, so the four bytes read (up
    // to index 18) stay inside the 20-byte MAC. Clearing the top bit keeps the result
    // non-negative.
    const int offset = mac[19] & 0x0f;
    const uint32_t bin = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                         (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
    uint32_t mod = 1;
    // mod becomes 10 to the power of digits, so 6 digits give 1000000. Leading zeros are then
    // restored: 4521 becomes "004521".
    for (int i = 0; i < digits; ++i) mod *= 10;
    std::string code = std::to_string(bin % mod);
    while (static_cast<int>(code.size()) < digits) code.insert(code.begin(), '0');
    return code;
}

// m_now starts as the system clock; SetNow replaces it for the one-time-code check.
PushServer::PushServer(AuthServer::Scheme scheme)
    // A polling client keeps its connection for many cycles.
    : m_now([] { return std::chrono::system_clock::now(); }),
      m_server(scheme, AuthServer::KeepAlive{100000, std::chrono::seconds(60)}) {
    // The handlers capture this and are called on the server's threads.
    m_server.SetHandler("/updateTokens", [this](const RecordedRequest& r) { return updateTokens(r); });
    m_server.SetHandler("/acceptToken", [this](const RecordedRequest& r) { return acceptToken(r); });
    m_server.SetHandler("/getRemovedTokens", [this](const RecordedRequest& r) { return removedTokens(r); });
}

// Enrolling the same token UID again replaces its keys.
void PushServer::Enrol(const std::string& tokenUID, const std::string& authkey, const std::string& base32Secret,
                       int64_t period, int digits) {
    std::lock_guard lock(m_mutex);
    m_keys[tokenUID] = Keys{authkey, base32Secret, period, digits};
}

void PushServer::Queue(PushLogin login) {
    std::lock_guard lock(m_mutex);
    m_listed.push_back(Listed{std::move(login), nullptr});
}

// Removes queued logins by session ID, whatever their token; raw elements are kept.
void PushServer::Drop(const std::string& sessionID) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listed, [&](const Listed& l) { return l.login && l.login->SessionID == sessionID; });
}

void PushServer::QueueRaw(nlohmann::json element) {
    std::lock_guard lock(m_mutex);
    // A raw element goes into every poll's list unfiltered, whatever tokens the client reports.
    m_listed.push_back(Listed{std::nullopt, std::move(element)});
}

void PushServer::ClearRaw() {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listed, [](const Listed& l) { return !l.login; });
}

void PushServer::SetKeepAnswered(bool keep) {
    std::lock_guard lock(m_mutex);
    m_keepAnswered = keep;
}

// Duplicates are kept; nothing here ever empties this list.
void PushServer::Withdraw(const std::string& tokenUID) {
    std::lock_guard lock(m_mutex);
    m_withdrawn.push_back(tokenUID);
}

void PushServer::Fail(const std::string& path, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_failures[path] = std::move(reply);
}

void PushServer::Heal(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_failures.erase(path);
}

void PushServer::SetNow(std::function<std::chrono::system_clock::time_point()> now) {
    std::lock_guard lock(m_mutex);
    m_now = std::move(now);
}

// Returns a copy, so the caller can use it after the lock is released.
std::optional<Reply> PushServer::failure(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_failures.find(path);
    if (it == m_failures.end()) return std::nullopt;
    return it->second;
}

// The poll is recorded and waiters are woken before the failure check, so polls that get an error
// reply are still counted. The list follows queue order: raw elements always appear, while logins
// appear only when the client reported their token UID.
Reply PushServer::updateTokens(const RecordedRequest& request) {
    const std::vector<std::string> tokens = tokenList(request.Body, "availableTokens");
    {
        std::lock_guard lock(m_mutex);
        m_polls.push_back(tokens);
    }
    m_changed.notify_all();
    if (auto f = failure("/updateTokens")) return *f;
    json list = json::array();
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_listed) {
        if (!item.login) {
            list.push_back(item.raw);
            continue;
        }
        const PushLogin& login = *item.login;
        if (std::find(tokens.begin(), tokens.end(), login.TokenUID) == tokens.end()) continue;
        list.push_back({{"tokenUID", login.TokenUID},
                        {"sessionID", login.SessionID},
                        {"metadata", login.Metadata},
                        {"time", login.Time}});
    }
    return Reply::Json(200, json{{"availableTokens", list}}.dump());
}

// Connection and Content-Type are found by name without regard to case, but their values must
// match exactly.
Reply PushServer::acceptToken(const RecordedRequest& request) {
    PushAnswer a;
    a.Body = request.Body;
    a.ConnectionClose = request.Header("Connection") == "close";
    a.ContentTypeJson = request.Header("Content-Type") == "application/json";
    // ordered_json keeps the members in the order they were sent, which the MembersInOrder check
    // needs.
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.Body, nullptr, false);
    if (body.is_object()) {
        for (const auto& item : body.items()) a.Members.push_back(item.key());
        a.TokenUID = stringMember(body, "tokenUID");
        a.SessionID = stringMember(body, "sessionID");
        a.ValueOTP = stringMember(body, "valueotp");
        a.DeviceTime = stringMember(body, "deviceTime");
        a.Hmac = stringMember(body, "hmac");
        const auto accepted = body.find("accepted");
        // Only the boolean true counts as accepted; a string "true" does not.
        a.Accepted = accepted != body.end() && accepted->is_boolean() && accepted->get<bool>();
        const std::vector<std::string> confirm{"tokenUID", "accepted", "valueotp", "sessionID", "hmac", "deviceTime"};
        const std::vector<std::string> decline{"tokenUID", "accepted", "sessionID", "hmac"};
        // True only when "accepted" is a boolean, the member names appear in exactly the order
        // listed for a confirmation (six) or a refusal (four), and every value is a string or a
        // boolean.
        a.MembersInOrder =
            accepted != body.end() && accepted->is_boolean() && a.Members == (a.Accepted ? confirm : decline) &&
            std::all_of(body.begin(), body.end(), [](const auto& v) { return v.is_string() || v.is_boolean(); });
    }
    {
        std::lock_guard lock(m_mutex);
        // The session is known only when a queued login matches both the token UID and the session
        // ID.
        a.KnownSession = std::any_of(m_listed.begin(), m_listed.end(), [&](const Listed& l) {
            return l.login && l.login->TokenUID == a.TokenUID && l.login->SessionID == a.SessionID;
        });
        const auto keys = m_keys.find(a.TokenUID);
        if (keys != m_keys.end()) {
            // The signed message is, for example, "T:S:true:123456" for an acceptance and
            // "T:S:false" for a refusal.
            const std::string message = a.TokenUID + ":" + a.SessionID + ":" + (a.Accepted ? "true" : "false") +
                                        (a.Accepted ? ":" + a.ValueOTP : std::string{});
            a.HmacValid = a.Hmac == HmacSha256Base64(keys->second.authkey, message);
            if (a.Accepted) {
                const int64_t now =
                    std::chrono::duration_cast<std::chrono::seconds>(m_now().time_since_epoch()).count();
                const int64_t p = keys->second.period;
                // Codes from the previous, current and next period are accepted. With period 30
                // and now 1000, the times tried are 970, 1000 and 1030.
                for (int64_t step : {now - p, now, now + p})
                    if (a.ValueOTP == ReferenceTotp(keys->second.secret, step, p, keys->second.digits))
                        a.CodeValid = true;
            } else {
                // A refusal must carry an empty one-time code.
                a.CodeValid = a.ValueOTP.empty();
            }
        }
        static const std::regex kDeviceTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}[+-]\d{2}:\d{2})");
        // An acceptance needs a time written as date, time with milliseconds after a comma, and a
        // signed hours:minutes offset. A refusal needs an empty one.
        a.DeviceTimeValid = a.Accepted ? std::regex_match(a.DeviceTime, kDeviceTime) : a.DeviceTime.empty();
        m_answers.push_back(a);
        // Removing every queued login with this session ID keeps it out of later polls, unless
        // SetKeepAnswered(true) was called.
        if (a.Valid() && !m_keepAnswered)
            std::erase_if(m_listed, [&](const Listed& l) { return l.login && l.login->SessionID == a.SessionID; });
    }
    m_changed.notify_all();
    // A failure reply set by Fail replaces the answer only after the answer is recorded and any
    // removal is done.
    if (auto f = failure("/acceptToken")) return *f;
    if (!a.Valid()) return Reply::Json(500, json{{"message", "the answer did not verify"}}.dump());
    return Reply::Json(200, "{}");
}

// The token UIDs asked about are recorded, but the reply lists every withdrawn token regardless of
// what was asked.
Reply PushServer::removedTokens(const RecordedRequest& request) {
    {
        std::lock_guard lock(m_mutex);
        m_removalChecks.push_back(tokenList(request.Body, "tokenUIDs"));
    }
    m_changed.notify_all();
    if (auto f = failure("/getRemovedTokens")) return *f;
    json list = json::array();
    std::lock_guard lock(m_mutex);
    for (const auto& t : m_withdrawn) list.push_back({{"tokenUID", t}});
    return Reply::Json(200, json{{"tokens", list}}.dump());
}

std::vector<PushAnswer> PushServer::Answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

bool PushServer::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_answers.size() >= count; });
}

std::vector<std::vector<std::string>> PushServer::Polls() const {
    std::lock_guard lock(m_mutex);
    return m_polls;
}

bool PushServer::WaitForPolls(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_polls.size() >= count; });
}

std::vector<std::vector<std::string>> PushServer::RemovalChecks() const {
    std::lock_guard lock(m_mutex);
    return m_removalChecks;
}

// Requests() locks by itself. A connection keeps one client port, so distinct ports count the
// connections that carried requests to the path.
size_t PushServer::Connections(const std::string& path) const {
    std::set<int> ports;
    for (const auto& r : m_server.Requests())
        if (r.Path == path) ports.insert(r.RemotePort);
    return ports.size();
}

}  // namespace testsupport
