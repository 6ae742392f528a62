/*
 * Redeems an activation link. MavClientRequest posts the link's request ID to the server's
 * "/register". convertBody then reads the reply, picks its "mobileotp" or "mobileauth" member and
 * turns it into account content. When the link carries a key, that member is a
 * "nonce.ciphertext.tag" string: decryprionContent decodes it and gcmOpen decrypts it with
 * AES-GCM. Without a key the member is a plain object. The content holds the account's secret, so
 * the plaintext is kept in SecretString, and the reply body and its JSON tree are wiped once read.
 */
#include "client/mavticket/mavticket.h"

#include <memory>
#include <utility>

#include <openssl/evp.h>

#include "client/reply/reply.h"
#include "global/encoding.h"
#include "global/jsonstring.h"
#include "global/secret.h"
#include "i18n/i18n.h"

namespace client::mavticket {
namespace {

using global::Error;
using global::Result;
using nlohmann::json;
using parseurl::Content;

// Overwrites every text of a JSON value in place: an answer sent without a key held the account's
// secret in the reply's own tree.
void wipeTexts(json& value) {
    if (value.is_string()) {
        global::Wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipeTexts(item);
    }
}

constexpr size_t kMaxKeyLength = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

Error checkLink() { return Error(i18n::T("mavticket.check_link")); }

// AES-GCM open of ciphertext followed by its tag, no additional data.
// The plaintext is the enrolment answer with the account's secret: secret storage.
Result<global::SecretString> gcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
    const EVP_CIPHER* cipher = nullptr;
    // The decoded key's length picks the cipher: 16, 24 or 32 bytes give AES-128, -192 or -256,
    // and any other length is rejected before OpenSSL is used.
    switch (key.size()) {
        case 16:
            cipher = EVP_aes_128_gcm();
            break;
        case 24:
            cipher = EVP_aes_192_gcm();
            break;
        case 32:
            cipher = EVP_aes_256_gcm();
            break;
        default:
            return Error("invalid AES key size " + std::to_string(key.size()));
    }
    if (nonce.size() != kNonceSize) {
        return Error("invalid GCM nonce length " + std::to_string(nonce.size()) + ", want 12");
    }
    const Error authFailed("message authentication failed");
    // Input too short to hold a tag is reported like a wrong tag.
    if (sealed.size() < kTagSize) return authFailed;
    const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagSize);
    std::string tag(sealed.substr(sealed.size() - kTagSize));

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    const Error failed("AES-GCM decryption failed");
    if (!ctx) return failed;
    // The first init sets only the cipher, so the 12-byte IV length can be set before the second
    // init supplies the key and nonce.
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1) return failed;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1) {
        return failed;
    }
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
        return failed;
    }
    global::SecretString plain(ciphertext.size() + kTagSize, '\0');
    int len = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(ciphertext.data()),
                          static_cast<int>(ciphertext.size())) != 1) {
        return failed;
    }
    int total = len;
    // The expected tag must be set before DecryptFinal, which compares it with the computed one; a
    // mismatch there is reported as an authentication failure.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
        return failed;
    }
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &len) != 1) {
        return authFailed;
    }
    total += len;
    plain.resize(static_cast<size_t>(total));
    return plain;
}

}  // namespace

std::string prepareBody(const parseurl::MavURL& url, std::string_view language) {
    std::string out = "{\"reqID\":";
    global::AppendJSONString(out, url.ReqID);
    // The pin is always sent empty; the request ID and the language are escaped as JSON strings.
    out += ",\"pin\":\"\",\"language\":";
    global::AppendJSONString(out, language);
    out += '}';
    return out;
}

std::string keyChecking(std::string_view key) {
    std::string out(key);
    // Example: a 13-character key has rest 5, gets three '=' and becomes 16 characters.
    if (const size_t rest = out.size() % 8; rest != 0) out.append(8 - rest, '=');
    return out;
}

Result<Content> decryprionContent(std::string_view key, std::string_view content) {
    if (key.size() > kMaxKeyLength) return Error("len key more 32 symbols");
    global::SecretString padded;
    padded.reserve(kMaxKeyLength + 8);
    padded.append(key);
    // Example: a 26-character key has rest 2 and gets six '=' to make 32. It decodes to 16 bytes,
    // so gcmOpen uses AES-128.
    if (const size_t rest = padded.size() % 8; rest != 0) padded.append(8 - rest, '=');
    auto keyBytes = global::Base32DecodeSecret(padded.view());
    if (!keyBytes) return keyBytes.error();

    // At most three parts: a further "." stays in the tag and fails its decoding.
    std::string_view parts[3];
    size_t count = 0;
    std::string_view rest = content;
    // Only the first two dots split the text: "a.b" gives two parts and is rejected, while
    // "a.b.c.d" gives "a", "b" and "c.d".
    while (count < 2) {
        const size_t dot = rest.find('.');
        if (dot == std::string_view::npos) break;
        parts[count++] = rest.substr(0, dot);
        rest = rest.substr(dot + 1);
    }
    parts[count++] = rest;
    if (count != 3) return Error("activation link don't have 3 parts");

    using global::Base64Alphabet;
    using global::Base64Padding;
    // The parts are decoded in the order ciphertext, tag, nonce, so when several are malformed,
    // the ciphertext's error is the one returned.
    auto ciphertext = global::Base64Decode(parts[1], Base64Alphabet::url, Base64Padding::padded);
    if (!ciphertext) return ciphertext.error();
    auto tag = global::Base64Decode(parts[2], Base64Alphabet::url, Base64Padding::padded);
    if (!tag) return tag.error();
    auto nonce = global::Base64Decode(parts[0], Base64Alphabet::url, Base64Padding::padded);
    if (!nonce) return nonce.error();

    // gcmOpen expects the ciphertext followed by its tag, so the two decoded parts are joined back
    // together.
    auto plain = gcmOpen(keyBytes->view(), *nonce, *ciphertext + *tag);
    if (!plain) return plain.error();

    constexpr std::string_view what = "the activation content";
    if (auto bounds = reply::CheckBounds(plain->view(), what)) return *bounds;
    return parseurl::ReadContent(plain->view(), what);
}

Result<Content> convertBody(std::string_view body, long statusCode, std::string_view status, std::string_view key) {
    auto decoded = reply::ReadReply(body, statusCode, status);
    if (!decoded) return decoded.error();
    json& object = *decoded;

    std::string kind;
    // "mobileotp" is tried first. The first member that is present and not null decides the kind,
    // which becomes the content's type.
    for (const char* candidate : {"mobileotp", "mobileauth"}) {
        const auto it = object.find(candidate);
        if (it != object.end() && !it->is_null()) {
            kind = candidate;
            break;
        }
    }
    if (kind.empty()) return checkLink();
    json& payload = object[kind];

    Content content;
    // With a key the payload must be the encrypted string; an object sent with a key gets the
    // check-link error.
    if (!key.empty()) {
        if (!payload.is_string()) return checkLink();
        auto opened = decryprionContent(key, payload.get_ref<const std::string&>());
        if (!opened) return opened.error();
        content = std::move(*opened);
    } else {
        if (!payload.is_object()) {
            // The tree is wiped on this error path as well as after reading, so its texts are
            // overwritten either way.
            wipeTexts(object);
            return checkLink();
        }
        content = parseurl::ContentOf(payload);
        // Wiped only after ContentOf has read the payload; wiping first would hand it overwritten
        // texts.
        wipeTexts(object);
    }
    content.type.set(kind);
    return content;
}

Result<Content> MavClient::MavClientRequest(const parseurl::MavURL& url, const std::stop_token& cancel) const {
    std::string body = prepareBody(url, i18n::LanguageCode(i18n::Current()));
    if (url.Address.empty()) return Error("address is empty");

    auto request = http::NewRequest(url.Address + "/register", std::move(body));
    if (!request) return request.error();
    // Only 200 and 500 bodies are read; any other status reaches convertBody with an empty body.
    request->WantBody = [](long status) { return status == 200 || status == 500; };

    auto response = Client.Post(*request, cancel);
    if (!response) return response.error();

    auto content = convertBody(response->Body, response->StatusCode, response->Status, url.Key.view());
    // Without a key the body holds the account's secret in plain text.
    global::Wipe(response->Body);
    if (!content) return content.error();
    content->address.set(url.Address);
    return content;
}

}  // namespace client::mavticket
