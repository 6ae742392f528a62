#pragma once

#include <string>
#include <string_view>

#include "global/error.h"
#include "global/secret.h"

namespace global {

// RFC 4648 base32, standard alphabet, upper case, "=" padding.
[[nodiscard]] std::string Base32Encode(std::string_view data);
// Strict decoding of padded standard base32; line feeds and carriage returns are skipped.
[[nodiscard]] Result<std::string> Base32Decode(std::string_view text);
// The same into secret storage (a decoded OTP key).
[[nodiscard]] Result<SecretString> Base32DecodeSecret(std::string_view text);

enum class Base64Alphabet { standard, url };
enum class Base64Padding { padded, raw };

[[nodiscard]] std::string Base64Encode(std::string_view data, Base64Alphabet alphabet = Base64Alphabet::standard,
                                       Base64Padding padding = Base64Padding::padded);
// Strict decoding; line feeds and carriage returns are skipped.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text,
                                               Base64Alphabet alphabet = Base64Alphabet::standard,
                                               Base64Padding padding = Base64Padding::padded);

}  // namespace global
