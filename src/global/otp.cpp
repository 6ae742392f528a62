/*
 * Computes HOTP codes. The counter, as eight big-endian bytes, goes through HMAC with the chosen
 * hash via OpenSSL's EVP_MAC interface, and the digest is cut to a 31-bit number shown with the
 * requested digits. TotpCounter turns a time into such a counter, and SecretKey builds the HMAC
 * key from a stored base32 secret through PadSecret. HOTP and HotpPlaceholder share one check of
 * the digit count.
 */
#include "global/otp.h"

#include <array>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "global/encoding.h"
#include "global/text.h"

namespace global {
namespace {

constexpr uint64_t kMaxCounter = uint64_t{1} << 63;

Result<int64_t> checkDigits(int64_t digits) {
    if (digits < 0 || digits > kMaxDigits) return Error("unsupported number of digits " + std::to_string(digits));
    return digits;
}

// Fetched once: looking the algorithm up per code costs more than the HMAC itself.
EVP_MAC* hmacAlgorithm() {
    // A function-local static is initialised once, even with concurrent first calls. If the fetch
    // fails, null is kept and every later HMAC call fails.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return mac;
}

struct MacCtxDeleter {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

Result<std::string> hmac(std::string_view key, Hash hash, const std::array<unsigned char, 8>& message) {
    EVP_MAC* mac = hmacAlgorithm();
    if (mac == nullptr) return Error("HMAC is not available");
    std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(mac));
    if (!ctx) return Error("HMAC is not available");
    // Copied into a std::string because the parameter takes a writable, NUL-terminated name, which
    // a string_view does not promise.
    std::string digest(HashName(hash));
    const std::array<OSSL_PARAM, 2> params = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                                              OSSL_PARAM_construct_end()};
    // An empty secret still passes a non-null pointer with length zero, so HMAC runs with an empty
    // key.
    static const unsigned char kEmpty = 0;
    const auto* keyData = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    // Sized for the longest digest; outLen gives the real size, for example 20 bytes for SHA-1.
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    size_t outLen = 0;
    if (EVP_MAC_init(ctx.get(), keyData, key.size(), params.data()) != 1 ||
        EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &outLen, out.size()) != 1)
        return Error("HMAC failed");
    return std::string(reinterpret_cast<const char*>(out.data()), outLen);
}

}  // namespace

Hash Hasher(std::string_view name) {
    const std::string upper = ToUpper(name);
    if (upper == "SHA256") return Hash::SHA256;
    if (upper == "SHA512") return Hash::SHA512;
    return Hash::SHA1;
}

std::string_view HashName(Hash hash) {
    switch (hash) {
        case Hash::SHA256:
            return "SHA256";
        case Hash::SHA512:
            return "SHA512";
        case Hash::SHA1:
            break;
    }
    return "SHA1";
}

SecretString PadSecret(std::string_view rawSecret) {
    SecretString padded;
    padded.reserve(rawSecret.size() + 7);
    padded.append(rawSecret);
    // For example, 13 characters get three '=' to reach 16. A multiple of 8 is left as it is, so
    // at most 7 are added, as reserved.
    if (const size_t rem = padded.size() % 8; rem != 0) padded.append(8 - rem, '=');
    return padded;
}

Result<SecretString> SecretKey(std::string_view rawSecret) {
    auto key = Base32DecodeSecret(PadSecret(rawSecret).view());
    if (!key) return Error("invalid secret: " + key.error().message());
    return key;
}

Result<std::string> HOTP(std::string_view key, Hash hash, uint64_t counter, int64_t digits) {
    auto width = checkDigits(digits);
    if (!width) return width.error();
    if (counter >= kMaxCounter) return Error("counter out of range");
    std::array<unsigned char, 8> message{};
    // Big-endian: counter 1 becomes seven zero bytes followed by 0x01.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
    auto sum = hmac(key, hash, message);
    if (!sum) return sum.error();
    const auto* h = reinterpret_cast<const unsigned char*>(sum->data());
    // The low four bits of the last byte pick an offset from 0 to 15. The four bytes from there,
    // with the top bit cleared, form the value.
    const size_t offset = h[sum->size() - 1] & 0x0F;
    uint32_t value = (uint32_t{h[offset]} & 0x7F) << 24 | uint32_t{h[offset + 1]} << 16 | uint32_t{h[offset + 2]} << 8 |
                     uint32_t{h[offset + 3]};
    // With ten or more digits the modulus exceeds any 31-bit value, which is then only padded.
    if (digits < 10) {
        uint32_t modulus = 1;
        // At most 10^9 here, which fits in 32 bits. For example, 6 digits turn 1234567 into
        // 234567.
        for (int64_t i = 0; i < digits; ++i) modulus *= 10;
        value %= modulus;
    }
    std::string text = std::to_string(value);
    // Leading zeros: 42 with 6 digits becomes "000042".
    if (static_cast<int64_t>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return text;
}

Result<uint64_t> TotpCounter(int64_t unixTime, int64_t period) {
    if (period <= 0) return Error("invalid period " + std::to_string(period));
    if (unixTime < 0) return Error("time before 1970");
    // Whole periods since the epoch: 59 seconds with a period of 30 give counter 1.
    return static_cast<uint64_t>(unixTime / period);
}

Result<std::string> HotpPlaceholder(int64_t digits) {
    auto width = checkDigits(digits);
    if (!width) return width.error();
    std::string text;
    text.reserve(static_cast<size_t>(digits) * 2);
    // Six digits give "_ _ _ _ _ _ ", twelve characters with a trailing blank.
    for (int64_t i = 0; i < digits; ++i) text += "_ ";
    return text;
}

}  // namespace global
