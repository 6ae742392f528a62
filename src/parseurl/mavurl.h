#pragma once

#include <string>

namespace parseurl {

// A parsed activation link. Plain record; the link parser fills it.
struct MavURL {
    std::string ReqID;    // request identifier, ASCII letters and digits only
    std::string Address;  // server base address; empty if the link has none
    std::string Key;      // base32 key of the server's answer, upper case; empty if none
    std::string PinLen;   // read by nobody

    bool operator==(const MavURL&) const = default;
};

}  // namespace parseurl
