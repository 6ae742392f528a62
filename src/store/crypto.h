#pragma once

#include <string>
#include <string_view>

#include "global/error.h"
#include "global/secret.h"

namespace store {

// Where the machine identifier is read from; tests point these at their own files.
struct MachineIDPaths {
    std::string primary = "/var/lib/dbus/machine-id";
    std::string fallback = "/etc/machine-id";
};

// The application salt: salt of the first key derivation and the CBC initialisation vector.
// Fixed for every installation; changing it makes existing data files unreadable.
inline constexpr std::string_view kApplicationSalt{"\x5c\x9e\x21\x07\xd3\x4a\x88\xf1\x3b\x60\xae\x12\x7d\xc4\x95\x2f",
                                                   16};

// "invalid padding": a wrong PIN, or a file written on another machine.
extern const global::Error ErrInvalidPadding;

// The machine identifier, trimmed; the text of tickets.system_id when neither file reads as a
// non-empty identifier.
[[nodiscard]] global::Result<std::string> systemID(const MachineIDPaths& paths = MachineIDPaths{});

// Two PBKDF2-HMAC-SHA256 rounds of 4096 iterations: PIN with the app salt, then that key with the machine id.
// A failure of the derivation is an error, never a key.
[[nodiscard]] global::Result<global::SecretString> pinHash(std::string_view pin, std::string_view machineID,
                                                           std::string_view salt);

// The padded and unpadded forms hold the accounts' JSON text: secret bytes, cleared when released.
[[nodiscard]] global::Result<global::SecretString> pkcs7Pad(std::string_view data, int blockLen);
[[nodiscard]] global::Result<global::SecretString> pkcs7UnPad(std::string_view data, int blockLen);

// AES-256-CBC with the salt as IV; the caller pads.
[[nodiscard]] global::Result<std::string> aesCBCEncrypt(std::string_view key, std::string_view iv,
                                                        std::string_view data);
[[nodiscard]] global::Result<global::SecretString> aesCBCDecrypt(std::string_view key, std::string_view iv,
                                                                 std::string_view data);

}  // namespace store
