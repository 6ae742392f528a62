#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "client/http/http.h"
#include "global/error.h"

namespace client::updatetokens {

// One login request waiting for an answer, as the server lists it.
struct PendingRequest {
    std::string TokenUID;   // token asked to approve the login
    std::string SessionID;  // returned in the answer
    std::string Metadata;   // free text describing the login, shown unchanged
    int64_t Time = 0;       // moment of the request, whole seconds since 1970 UTC

    bool operator==(const PendingRequest&) const = default;
};

struct UpdateTokensResult {
    std::string Address;                                  // the address asked; empty when it was empty
    std::optional<std::vector<PendingRequest>> Requests;  // absent on error; present may be empty
    global::MaybeError Err;
};

// The poll exchange: posts the tokens held for a server to "/updateTokens".
// The connection a polling chain keeps to its server between cycles: one per server address,
// owned by that chain and used by one thread at a time (see http::Connection). The requests
// sent over it are the same bytes as without it.
using PollConnection = http::Connection;

class UpdateTokenClient {
public:
    http::Client Client;

    // One exchange over a connection of its own, closed afterwards.
    [[nodiscard]] UpdateTokensResult UpdateTokensRequest(const std::string& address,
                                                         const std::vector<std::string>& tokens) const;
    // The same over `connection`, which stays open for the next cycle when the server keeps it;
    // `stop` ends the exchange at once with an error that `is(global::ErrCanceled)`.
    [[nodiscard]] UpdateTokensResult UpdateTokensRequest(const std::string& address,
                                                         const std::vector<std::string>& tokens,
                                                         PollConnection& connection,
                                                         const std::stop_token& stop = {}) const;

private:
    [[nodiscard]] UpdateTokensResult request(const std::string& address, const std::vector<std::string>& tokens,
                                             PollConnection* connection, const std::stop_token& stop) const;
};

// {"availableTokens":[...]}, compact, in the given order.
[[nodiscard]] std::string preparePushBody(const std::vector<std::string>& tokens);

// The list of a 200, the message of a 500, the status line otherwise. An element that is not
// an object, whose "tokenUID" is missing, null or empty, or whose "tokenUID", "sessionID",
// "metadata" (strings) or "time" (a number) has another type, is left out and logged; the other
// requests still count.
[[nodiscard]] global::Result<std::vector<PendingRequest>> convertPushBody(std::string_view body, long statusCode,
                                                                          std::string_view status);

}  // namespace client::updatetokens
