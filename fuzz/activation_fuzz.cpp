// An activation answer on its whole road: the reply read within bounds, the content decrypted
// when the link carries a key, then the otpauth reader. Every input ends in an account or an error.
//
// Input: one byte of flags, then (when bit 5 is set) a repeat count of three bytes, the lengths of
// a head and of a piece (one byte each), the head and the piece; the rest follows. The text is the
// head, the piece repeated, then the rest: a few bytes reach hundreds of thousands of levels.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/mavticket/mavticket.h"
#include "global/encoding.h"
#include "parseurl/parseurl.h"

namespace {

// A key of 16 bytes once decoded, as the links carry.
constexpr std::string_view kKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY";
constexpr std::string_view kMark = "\xEF\xBB\xBF";
// Room for 262,144 levels of "["; larger texts would only slow every run down (sealed, a text
// is encoded and decoded twice over), and the bounds refuse far shorter ones.
constexpr size_t kMostText = 256U << 10U;

enum Flag : uint8_t {
    status500 = 1U << 0U,
    sealed = 1U << 1U,
    markBeforeReply = 1U << 2U,
    markInsideContent = 1U << 3U,
    pushKind = 1U << 4U,
    repeated = 1U << 5U,
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// "nonce.ciphertext.tag" under `key` (16 bytes), as the server seals the content.
std::string seal(std::string_view key, std::string_view plain) {
    const std::string nonce(12, '\x07');
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    std::string out(plain.size() + 16, '\0');
    std::string tag(16, '\0');
    int len = 0;
    int total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
        return {};
    }
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1) {
        return {};
    }
    out.resize(static_cast<size_t>(total + len));
    using global::Base64Alphabet;
    using global::Base64Padding;
    return global::Base64Encode(nonce, Base64Alphabet::url, Base64Padding::padded) + "." +
           global::Base64Encode(out, Base64Alphabet::url, Base64Padding::padded) + "." +
           global::Base64Encode(tag, Base64Alphabet::url, Base64Padding::padded);
}

std::string expand(std::string_view in, uint8_t flags) {
    if ((flags & repeated) == 0 || in.size() < 5) return std::string(in);
    const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(in[i])); };
    const size_t count = (byte(0) << 16U) | (byte(1) << 8U) | byte(2);
    const size_t headLength = std::min(byte(3), in.size() - 5);
    const size_t pieceLength = std::min(byte(4), in.size() - 5 - headLength);
    const std::string_view head = in.substr(5, headLength);
    const std::string_view piece = in.substr(5 + headLength, pieceLength);
    const std::string_view rest = in.substr(5 + headLength + pieceLength);
    std::string out(head);
    const size_t times = piece.empty() ? 0 : std::min(count, kMostText / piece.size());
    out.reserve(head.size() + times * piece.size() + rest.size());
    for (size_t i = 0; i < times; ++i) out += piece;
    out += rest;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), flags);
    const long status = (flags & status500) != 0 ? 500 : 200;
    const std::string_view line = status == 200 ? "200 OK" : "500 Internal Server Error";

    std::string body = (flags & markBeforeReply) != 0 ? std::string(kMark) : std::string();
    std::string_view key;
    if ((flags & sealed) != 0) {
        // The text is the content; the reply around it is the server's usual one.
        static const std::string keyBytes = [] {
            auto decoded = global::Base32Decode(client::mavticket::keyChecking(kKey));
            return decoded ? *decoded : std::string();
        }();
        const std::string plain = ((flags & markInsideContent) != 0 ? std::string(kMark) : std::string()) + text;
        body += std::string("{\"") + ((flags & pushKind) != 0 ? "mobileauth" : "mobileotp") + "\":\"" +
                seal(keyBytes, plain) + "\"}";
        key = kKey;
    } else {
        body += text;
    }

    auto content = client::mavticket::convertBody(body, status, line, key);
    if (!content) return 0;
    content->address.set("https://auth.example");
    (void)parseurl::ParseOtpauthURL(*content);
    return 0;
}
