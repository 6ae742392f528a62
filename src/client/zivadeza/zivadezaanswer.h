#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "client/http/http.h"
#include "global/error.h"
#include "global/secret.h"

namespace client::zivadeza {

// The user's answer to a login request: "address", "tokenUID", "sessionID", "authkey"
// and, on a confirm, "totp". A missing key reads as empty text.
// The answer's parts; the Authkey among them is cleared when the map goes.
using AnswerMap = std::map<std::string, global::SecretText>;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The push answer exchange: posts a signed confirm or decline to "/acceptToken".
class ZivaDezaClient {
public:
    http::Client Client;
    // Wall clock of "deviceTime"; tests fix it.
    Clock Now = [] { return std::chrono::system_clock::now(); };

    // Sends the answer; nullopt on success. Errors from the server's reply are logged.
    [[nodiscard]] global::MaybeError UserAnswerRequest(const AnswerMap& answer, bool accepted) const;
};

// The request body for `accepted`, built at `now`.
[[nodiscard]] global::Result<std::string> choiseAnswer(const AnswerMap& answer, bool accepted,
                                                       std::chrono::system_clock::time_point now);
// {"tokenUID","accepted":true,"valueotp","sessionID","hmac","deviceTime"}, compact.
[[nodiscard]] global::Result<std::string> prepareTrueAnswerBody(const AnswerMap& answer, bool accepted,
                                                                std::chrono::system_clock::time_point now);
// {"tokenUID","accepted":false,"sessionID","hmac"}, compact.
[[nodiscard]] global::Result<std::string> prepareFalseAnswerBody(const AnswerMap& answer, bool accepted);

// Standard base64 of HMAC-SHA-256 over `message` under the key text's own bytes: 44 characters.
// A failure of the library is an error, never an empty or partial signature. `library` is
// OpenSSL's library context (nullptr: the default one; tests pass one without providers).
[[nodiscard]] global::Result<std::string> hmacString(std::string_view message, std::string_view key,
                                                     OSSL_LIB_CTX* library = nullptr);

// "2024-05-17 14:03:09,271+03:00": milliseconds truncated, local zone offset.
[[nodiscard]] std::string deviceTime(std::chrono::system_clock::time_point now);
// The same for a given offset east of UTC, in seconds.
[[nodiscard]] std::string formatDeviceTime(std::chrono::system_clock::time_point now, int32_t offsetSeconds);

// nullopt for 200; the server's message for 500; "Server error, status: <status>" otherwise.
[[nodiscard]] global::MaybeError convertAnswerPushBody(std::string_view body, long statusCode, std::string_view status);

}  // namespace client::zivadeza
