#pragma once

#include "global/error.h"

namespace global {

// Opens libcrypto now, if it is not open yet; the error says why it could not be opened.
// OpenSSL's functions open it themselves on their first call; callers that want a clear
// message instead of a failed operation ask here first.
[[nodiscard]] MaybeError LoadCryptoLibrary();

}  // namespace global
