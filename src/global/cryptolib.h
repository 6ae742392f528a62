#pragma once

#include <cstddef>

#include "global/error.h"

namespace global {

// Opens libcrypto now, if it is not open yet; the error says why it could not be opened.
// OpenSSL's functions open it themselves on their first call; callers that want a clear
// message instead of a failed operation ask here first.
[[nodiscard]] MaybeError LoadCryptoLibrary();

// Clears `size` bytes at `data` with OPENSSL_cleanse when libcrypto is already loaded; false when
// it is not (a wipe never loads it: use Wipe of secret.h, which falls back to explicit_bzero).
bool CleanseWithCryptoLibrary(void* data, size_t size);

}  // namespace global
