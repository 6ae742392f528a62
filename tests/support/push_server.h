#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/auth_server.h"

namespace testsupport {

// A login request waiting at the server for one token's answer.
struct PushLogin {
    std::string TokenUID;
    std::string SessionID;
    std::string Metadata;
    nlohmann::json Time = 0;  // seconds since 1970 UTC; any JSON value, so tests can send fractions
};

// One answer that arrived at "/acceptToken", with the server's verdict on each of its parts.
struct PushAnswer {
    std::string Body;
    std::vector<std::string> Members;  // in the order they were sent
    std::string TokenUID;
    std::string SessionID;
    bool Accepted = false;
    std::string ValueOTP;
    std::string DeviceTime;
    std::string Hmac;

    bool KnownSession = false;     // a queued login of this token had this session
    bool MembersInOrder = false;   // exactly the members of a confirm / decline, in their order
    bool HmacValid = false;        // HMAC-SHA-256 under the enrolled authkey
    bool CodeValid = false;        // confirm: the TOTP code of the tap moment (one step either way)
    bool DeviceTimeValid = false;  // confirm: "YYYY-MM-DD hh:mm:ss,mmm+hh:mm"; decline: absent
    bool ConnectionClose = false;  // the request asked the server to close the connection
    bool ContentTypeJson = false;

    // Everything a real server checks.
    [[nodiscard]] bool Valid() const {
        return KnownSession && MembersInOrder && HmacValid && CodeValid && DeviceTimeValid && ConnectionClose &&
               ContentTypeJson;
    }
};

// The push side of an authentication server on loopback: login requests queued per token
// for "/updateTokens", answers at "/acceptToken" checked the way the real server checks
// them, withdrawn tokens for "/getRemovedTokens", and failure or slowness on demand.
class PushServer {
public:
    explicit PushServer(AuthServer::Scheme scheme = AuthServer::Scheme::http);

    [[nodiscard]] std::string Address() const { return m_server.Address(); }
    [[nodiscard]] AuthServer& server() { return m_server; }
    [[nodiscard]] const std::string& CertificateFile() const { return m_server.CertificateFile(); }

    // The keys of a token, so that its answers can be checked.
    void Enrol(const std::string& tokenUID, const std::string& authkey, const std::string& base32Secret,
               int64_t period = 30, int digits = 6);

    // A login request, listed to polls that carry its token until it is answered or dropped.
    void Queue(PushLogin login);
    // The request vanishes, as when the user's login attempt times out at the server.
    void Drop(const std::string& sessionID);
    // An element listed to every poll, whatever tokens it carries (malformed objects, ...),
    // in its place among the queued logins.
    void QueueRaw(nlohmann::json element);
    void ClearRaw();
    // Keep a login listed after a valid answer (the default removes it).
    void SetKeepAnswered(bool keep);

    // The token is listed by "/getRemovedTokens" from now on.
    void Withdraw(const std::string& tokenUID);

    // Every request to `path` gets `reply` instead of its normal answer until Heal(path).
    void Fail(const std::string& path, Reply reply);
    void Heal(const std::string& path);

    // The clock the server checks codes against; the system clock by default.
    void SetNow(std::function<std::chrono::system_clock::time_point()> now);

    [[nodiscard]] std::vector<PushAnswer> Answers() const;
    [[nodiscard]] bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The token lists of every "/updateTokens" request, in arrival order.
    [[nodiscard]] std::vector<std::vector<std::string>> Polls() const;
    [[nodiscard]] bool WaitForPolls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The token lists of every "/getRemovedTokens" request.
    [[nodiscard]] std::vector<std::vector<std::string>> RemovalChecks() const;
    // Distinct client connections that carried requests to `path`.
    [[nodiscard]] size_t Connections(const std::string& path) const;

private:
    struct Keys {
        std::string authkey;
        std::string secret;
        int64_t period = 30;
        int digits = 6;
    };
    Reply updateTokens(const RecordedRequest& request);
    Reply acceptToken(const RecordedRequest& request);
    Reply removedTokens(const RecordedRequest& request);
    std::optional<Reply> failure(const std::string& path) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Keys> m_keys;
    // Queued logins and raw elements, in the order they were queued.
    struct Listed {
        std::optional<PushLogin> login;
        nlohmann::json raw;
    };
    std::vector<Listed> m_listed;
    std::vector<std::string> m_withdrawn;
    std::map<std::string, Reply> m_failures;
    std::vector<PushAnswer> m_answers;
    std::vector<std::vector<std::string>> m_polls;
    std::vector<std::vector<std::string>> m_removalChecks;
    bool m_keepAnswered = false;
    std::function<std::chrono::system_clock::time_point()> m_now;
    // Last: it goes first, so no request is served into members that are gone.
    AuthServer m_server;
};

// RFC 6238 TOTP (HMAC-SHA-1) of a base32 secret at `unixTime`, computed here on its own.
[[nodiscard]] std::string ReferenceTotp(const std::string& base32Secret, int64_t unixTime, int64_t period = 30,
                                        int digits = 6);

}  // namespace testsupport
