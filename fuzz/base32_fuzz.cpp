// Base32 (and base64) decoding of arbitrary text; encoding then decoding gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "global/encoding.h"
#include "global/otp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Any text that decodes must re-encode and decode to the same bytes; the trap aborts the run,
    // so the fuzzer keeps the input.
    auto decoded = global::Base32Decode(bytes);
    if (decoded) {
        auto back = global::Base32Decode(global::Base32Encode(*decoded));
        if (!back || *back != *decoded) __builtin_trap();
    }
    (void)global::SecretKey(bytes);

    // Every byte string, decodable or not, must survive an encode followed by a decode unchanged.
    auto round = global::Base32Decode(global::Base32Encode(bytes));
    if (!round || *round != bytes) __builtin_trap();

    for (auto alphabet : {global::Base64Alphabet::standard, global::Base64Alphabet::url}) {
        for (auto padding : {global::Base64Padding::padded, global::Base64Padding::raw}) {
            (void)global::Base64Decode(bytes, alphabet, padding);
            // The same holds for all four base64 alphabet and padding pairs; the plain decode
            // before it only has to return without crashing.
            auto b64 = global::Base64Decode(global::Base64Encode(bytes, alphabet, padding), alphabet, padding);
            if (!b64 || *b64 != bytes) __builtin_trap();
        }
    }
    return 0;
}
