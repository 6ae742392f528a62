// Pasted text through the link check and the activation link parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "global/checkurl.h"
#include "parseurl/parseurl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto checked = parseurl::AddMavticket(text);
    if (checked && !global::CheckUrl(text)) __builtin_trap();
    // The parser alone, also for texts the check would turn away.
    auto parsed = parseurl::parseMavticketURL(text);
    if (checked.ok() && !(parsed.ok() && *parsed == *checked)) __builtin_trap();
    if (parsed) {
        for (char c : parsed->ReqID)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) __builtin_trap();
    }
    return 0;
}
