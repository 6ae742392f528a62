// The stored JSON form read from arbitrary text; what reads must write back stably.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/userdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = store::DecodeUserData(text);
    if (!decoded || !decoded->has_value()) return 0;
    const global::SecretString first = store::EncodeUserData(**decoded);
    auto again = store::DecodeUserData(first.view());
    if (!again || !again->has_value()) __builtin_trap();
    if (store::EncodeUserData(**again) != first) __builtin_trap();
    return 0;
}
