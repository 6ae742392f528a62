#pragma once

#include <string_view>

namespace global {

// Quick plausibility test of a pasted activation link: it names the scheme, an
// address parameter and an http(s) address somewhere. Case-sensitive.
[[nodiscard]] bool CheckUrl(std::string_view text);

}  // namespace global
