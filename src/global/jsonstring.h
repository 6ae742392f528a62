#pragma once

#include <string>
#include <string_view>

namespace global {

class SecretString;

// Appends `s` as a JSON string literal with the escapes of the stored form and of every
// request body: HTML-safe (<, >, & as \u00XX), U+2028/9 escaped, bytes that are not UTF-8 as U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);
// The same into secret storage, for text that holds a secret.
void AppendJSONString(SecretString& out, std::string_view s);

}  // namespace global
