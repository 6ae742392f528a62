#pragma once

#include <string>

#include "global/secret.h"

namespace parseurl {

// A parsed activation link ("mavticket://<request id>?address=...&key=...&pinLen=...").
struct MavURL {
    std::string ReqID;       // request identifier, ASCII letters and digits only
    std::string Address;     // server base address; empty if absent
    global::SecretText Key;  // base32 key of the server's answer, upper case; empty if none
    std::string PinLen;      // empty if absent; read by nobody

    bool operator==(const MavURL&) const = default;
};

}  // namespace parseurl
