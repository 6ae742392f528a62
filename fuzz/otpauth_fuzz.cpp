// Activation content built from fuzz bytes, through the otpauth parser and on to the codes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "global/otp.h"
#include "parseurl/parseurl.h"
#include "store/otpcodes.h"

namespace {

void putMember(FuzzedDataProvider& in, parseurl::ContentMember& member) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return;  // left out
        case 1:
        case 2:
            member.kind = parseurl::ContentMember::Kind::other;  // a number, null: no text
            return;
        case 3:
            member.set("mobileauth");
            return;
        default:
            member.set(in.ConsumeRandomLengthString(64));
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    parseurl::Content content;
    putMember(in, content.address);
    putMember(in, content.type);
    putMember(in, content.tokenUID);
    putMember(in, content.authkey);
    const int64_t now = in.ConsumeIntegral<int64_t>();
    // Most of the input is the link; it often keeps the scheme so the parameters get reached.
    std::string otp = in.ConsumeBool() ? "otpauth://" : "";
    otp += in.ConsumeRemainingBytesAsString();
    content.otp.set(otp);

    auto url = parseurl::ParseOtpauthURL(content);
    if (!url) {
        if (url.error().message().empty()) __builtin_trap();
        return 0;
    }
    // Whatever the link carried, codes must either come out or fail cleanly.
    auto totp = store::TotpCode(*url, now);
    auto hotp = store::HotpCode(*url);
    auto placeholder = global::HotpPlaceholder(url->Digits);
    if (totp && static_cast<int64_t>(totp->size()) < url->Digits) __builtin_trap();
    if (hotp && static_cast<int64_t>(hotp->size()) < url->Digits) __builtin_trap();
    if (placeholder && static_cast<int64_t>(placeholder->size()) != 2 * url->Digits) __builtin_trap();
    return 0;
}
