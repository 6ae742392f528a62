/*
 * Turns a PIN and the machine identifier into a 32-byte key, and pads and encrypts or decrypts
 * data with AES-256-CBC through OpenSSL. systemID reads the identifier, and pinHash chains two
 * PBKDF2 rounds, the second salted with that identifier. Before aesCBCEncrypt the caller pads with
 * pkcs7Pad, because the cipher runs with padding off and refuses partial blocks. After
 * aesCBCDecrypt, pkcs7UnPad checks and strips the padding and returns ErrInvalidPadding when the
 * bytes do not match. Keys and plaintexts are kept in SecretString throughout.
 */
#include "store/crypto.h"

#include <array>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/evp.h>

#include "global/cryptolib.h"
#include "i18n/i18n.h"

namespace store {
namespace {

const int kInvalidPaddingTag = 0;
constexpr int kPbkdf2Iterations = 4096;
constexpr size_t kKeyLen = 32;
// Bytes read at most from an identifier file: a longer file is cut at this size, not rejected.
constexpr size_t kMaxMachineIDBytes = 4096;
// OpenSSL takes lengths as int.
constexpr size_t kMaxDerivationInput = 1U << 30;

// Returns false only when the file does not open or the read fails hard. A short file sets eof,
// not bad, so gcount gives the bytes actually read: a 33-byte file leaves out at 33 bytes.
bool readSmallFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(kMaxMachineIDBytes, '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (in.bad()) return false;
    out.resize(static_cast<size_t>(in.gcount()));
    return true;
}

// Returns an empty view when s holds nothing but chars. For example, trim(" abc\n", " \n") gives
// "abc".
std::string_view trim(std::string_view s, std::string_view chars) {
    const auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// Both lengths are bounded before the casts to int below, so they cannot wrap negative.
global::Result<global::SecretString> pbkdf2(std::string_view password, std::string_view salt) {
    if (password.size() > kMaxDerivationInput || salt.size() > kMaxDerivationInput)
        return global::Error("crypto/pbkdf2: input too long");
    // The first cryptography a start does: say plainly when the library is missing.
    if (auto missing = global::LoadCryptoLibrary()) return *missing;
    global::SecretString out(kKeyLen, '\0');
    out.lockInMemory();
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          kPbkdf2Iterations, EVP_sha256(), static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return global::Error("crypto/pbkdf2: key derivation failed");
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The output of a decryption is the plaintext: it is made in secret storage either way.
global::Result<global::SecretString> aesCBC(std::string_view key, std::string_view iv, std::string_view data,
                                            bool encrypt) {
    // AES-256 needs a 32-byte key, and CBC needs a 16-byte IV, one block.
    if (key.size() != kKeyLen || iv.size() != 16) return global::Error("crypto/aes: invalid key or IV size");
    if (data.size() % 16 != 0) return global::Error("crypto/cipher: input not full blocks");
    if (data.size() > kMaxDerivationInput) return global::Error("crypto/cipher: input too long");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return global::Error("crypto/aes: out of memory");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return global::Error("crypto/aes: cipher set-up failed");
    // With padding off the caller supplies whole blocks, which the check above enforces.
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return global::Error("crypto/aes: cipher set-up failed");
    // The 16 spare bytes give the final step room for a block. The result is cut back to the input
    // size only after the lengths are proven to match.
    global::SecretString out(data.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Output length must equal input length exactly: 48 bytes in must give 48 bytes out, or the
    // call fails.
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1 || len < 0 || tail < 0 ||
        static_cast<size_t>(len) + static_cast<size_t>(tail) != data.size())
        return global::Error("crypto/aes: cipher failed");
    out.resize(data.size());
    return out;
}

}  // namespace

// Built once at start-up; only a failed allocation there could throw.
const global::Error ErrInvalidPadding("invalid padding", &kInvalidPaddingTag);  // NOLINT(cert-err58-cpp)

global::Result<std::string> systemID(const MachineIDPaths& paths) {
    // A file that reads but holds nothing (not yet set up, /dev/null mounted over it) names no
    // machine: a key derived from it would make the right PIN fail as a wrong one, counting
    // toward the wipe, and a save would lock the accounts away once the identifier is back.
    for (const std::string* path : {&paths.primary, &paths.fallback}) {
        std::string raw;
        if (!readSmallFile(*path, raw)) continue;
        // Newlines are stripped first, then all whitespace. "abc\n" gives "abc", while a file of
        // only blanks gives an empty id and the fallback path is tried.
        const std::string_view id = trim(trim(raw, "\n"), " \t\n\v\f\r");
        if (!id.empty()) return std::string(id);
    }
    // Reached when neither path opens or both hold only whitespace.
    return global::Error(i18n::T("tickets.system_id"));
}

// The first round's 32-byte key becomes the password of the second, which is salted with the
// machine identifier, so a different machine yields a different key.
global::Result<global::SecretString> pinHash(std::string_view pin, std::string_view machineID, std::string_view salt) {
    auto first = pbkdf2(pin, salt);
    if (!first) return first.error();
    return pbkdf2(first->view(), machineID);
}

global::Result<global::SecretString> pkcs7Pad(std::string_view data, int blockLen) {
    if (blockLen <= 0) return global::Error("invalid blocklen " + std::to_string(blockLen));
    // n is always 1 to blockLen, and aligned data gains a full block. With blockLen 16, 32 bytes
    // gain 16 to make 48, and 10 bytes gain 6 bytes of value 6.
    const size_t n = static_cast<size_t>(blockLen) - data.size() % static_cast<size_t>(blockLen);
    global::SecretString out;
    out.reserve(data.size() + n);
    out.append(data);
    out.append(n, static_cast<char>(n));
    return out;
}

global::Result<global::SecretString> pkcs7UnPad(std::string_view data, int blockLen) {
    if (blockLen <= 0) return global::Error("invalid blocklen " + std::to_string(blockLen));
    if (data.empty() || data.size() % static_cast<size_t>(blockLen) != 0)
        return global::Error("invalid data len " + std::to_string(data.size()));
    // The last byte is the pad length. Since n ≤ blockLen ≤ data.size(), the loop start cannot
    // underflow. A block ending 03 03 03 loses three bytes.
    const auto n = static_cast<uint8_t>(data.back());
    if (n == 0 || n > blockLen) return ErrInvalidPadding;
    for (size_t i = data.size() - n; i < data.size(); ++i)
        if (static_cast<uint8_t>(data[i]) != n) return ErrInvalidPadding;
    return global::SecretString(data.substr(0, data.size() - n));
}

global::Result<std::string> aesCBCEncrypt(std::string_view key, std::string_view iv, std::string_view data) {
    auto out = aesCBC(key, iv, data, true);
    if (!out) return out.error();
    // Ciphertext is copied out of secret storage into a plain string.
    return std::string(out->view());  // cipher text: no secret
}

global::Result<global::SecretString> aesCBCDecrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return aesCBC(key, iv, data, false);
}

}  // namespace store
