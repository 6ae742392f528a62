#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/http/http.h"
#include "global/error.h"

namespace client::removedtokens {

// A token the server no longer knows.
struct RemovedToken {
    std::string TokenUID;

    bool operator==(const RemovedToken&) const = default;
};

// The removal check: posts the tokens held for a server to "/getRemovedTokens".
class RemovedTokens {
public:
    http::Client Client;

    // The withdrawn tokens (possibly none), or an error.
    [[nodiscard]] global::Result<std::vector<RemovedToken>> RemoveTokensRequest(
        const std::string& address, const std::vector<std::string>& tokens) const;
};

// {"tokenUIDs":[...]}, compact, in the given order.
[[nodiscard]] std::string prepareRTbody(const std::vector<std::string>& tokens);

// The "tokens" list of a 200, the message of a 500, the status line otherwise.
// Elements that are not objects or whose "tokenUID" is missing, null, not a string or empty are
// left out and logged.
[[nodiscard]] global::Result<std::vector<RemovedToken>> convertRTanswer(std::string_view body, long statusCode,
                                                                        std::string_view status);

}  // namespace client::removedtokens
