#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "client/http/http.h"
#include "global/error.h"
#include "parseurl/mavurl.h"
#include "parseurl/parseurl.h"

namespace client::mavticket {

// The activation exchange: redeems an activation link at its server's "/register".
class MavClient {
public:
    // Settings of each request's fresh HTTP client (the time limit is the tests' seam).
    http::Client Client;

    // Posts the link's request identifier and returns the account content: the decrypted
    // (or plain) object with "type" and "address" set. Blocks until the answer, the time
    // limit or `cancel`; a cancelled exchange's error `is(global::ErrCanceled)` ("... context canceled").
    [[nodiscard]] global::Result<parseurl::Content> MavClientRequest(const parseurl::MavURL& url,
                                                                     const std::stop_token& cancel) const;
};

// {"reqID":...,"pin":"","language":...}, compact.
[[nodiscard]] std::string prepareBody(const parseurl::MavURL& url, std::string_view language);

// Turns a reply into the content object (without "address", which the caller sets).
[[nodiscard]] global::Result<parseurl::Content> convertBody(std::string_view body, long statusCode,
                                                            std::string_view status, std::string_view key);

// Opens "nonce.ciphertext.tag" (URL-safe base64 parts, AES-GCM) under the base32 key.
[[nodiscard]] global::Result<parseurl::Content> decryprionContent(std::string_view key, std::string_view content);

// The key completed with "=" to a multiple of 8 characters.
[[nodiscard]] std::string keyChecking(std::string_view key);

}  // namespace client::mavticket
