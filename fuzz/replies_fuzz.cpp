// Server replies are outside input: every reader must end in a value or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/mavticket/mavticket.h"
#include "client/removedtokens/removedtokens.h"
#include "client/updatetokens/updatetokens.h"
#include "client/zivadeza/zivadezaanswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the status; the rest is the body.
    const long status = (data[0] & 1) != 0 ? 500 : 200;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view line = status == 200 ? "200 OK" : "500 Internal Server Error";
    const std::string_view key = (data[0] & 2) != 0 ? "GEZDGNBVGY3TQOJQGEZDGNBVGY" : "";

    (void)client::updatetokens::convertPushBody(body, status, line);
    (void)client::removedtokens::convertRTanswer(body, status, line);
    (void)client::zivadeza::convertAnswerPushBody(body, status, line);
    (void)client::mavticket::convertBody(body, status, line, key);
    (void)client::mavticket::decryprionContent(key, body);
    return 0;
}
