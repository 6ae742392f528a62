// The few OpenSSL functions the program calls, each forwarding to libcrypto opened on first use.
//
// Mapping and relocating libcrypto costs a start a few milliseconds and about a megabyte,
// although nothing needs it before a PIN is typed. The definitions below take the place of the
// library's at link time, with the very declarations of OpenSSL's headers, so a call site is
// unchanged and the compiler checks every signature. They are hidden: a library that links
// libcrypto itself (libcurl, once loaded) still calls the real functions.
//
// When the library cannot be loaded, each function returns what OpenSSL returns on failure
// (0 or a null pointer), and the callers report their own errors.
#include "global/cryptolib.h"

#include <atomic>
#include <mutex>
#include <string>

#include <dlfcn.h>

#pragma GCC visibility push(hidden)
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#pragma GCC visibility pop

#include "global/log.h"

namespace global {
namespace {

constexpr const char* kCryptoLibrary = "libcrypto.so.3";

struct Library {
    void* handle = nullptr;
    std::string error;
};

// Set once the library is open, so that a clear can use it without opening it.
std::atomic<bool> g_loaded{false};

const Library& library() {
    static const Library lib = [] {
        Library l;
        // Cleared first so that the text read below is ours; glibc keeps it per thread.
        (void)dlerror();  // NOLINT(concurrency-mt-unsafe)
        l.handle = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        if (l.handle == nullptr) {
            const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe): per thread in glibc
            l.error = std::string("can't load the cryptography library ") + kCryptoLibrary + ": " +
                      (why != nullptr ? why : "unknown error");
            Log(l.error);
        } else {
            g_loaded = true;
        }
        return l;
    }();
    return lib;
}

// The library's own definition of `name`: looked up in its handle, never in the global scope,
// where the name is ours.
template <typename Fn>
Fn symbol(const char* name) {
    const Library& lib = library();
    if (lib.handle == nullptr) return nullptr;
    void* address = dlsym(lib.handle, name);
    if (address == nullptr) {
        static std::once_flag logged;
        std::call_once(logged, [name] { Log(std::string("the cryptography library has no ") + name); });
    }
    return reinterpret_cast<Fn>(address);
}

}  // namespace

MaybeError LoadCryptoLibrary() {
    const Library& lib = library();
    if (lib.handle == nullptr) return Error(lib.error);
    return std::nullopt;
}

bool CleanseWithCryptoLibrary(void* data, size_t size) {
    if (!g_loaded) return false;
    using Cleanser = void (*)(void*, size_t);
    static const auto target = symbol<Cleanser>("OPENSSL_cleanse");
    if (target == nullptr) return false;
    target(data, size);
    return true;
}

}  // namespace global

// Each function resolves its target once (thread-safe static initialisation) and calls it.
#define CORVANE_FORWARD(ret, name, params, args, failure)                    \
    ret name params {                                                        \
        static const auto target = global::symbol<decltype(&(name))>(#name); \
        return target != nullptr ? target args : (failure);                  \
    }
#define CORVANE_FORWARD_VOID(name, params, args)                             \
    void name params {                                                       \
        static const auto target = global::symbol<decltype(&(name))>(#name); \
        if (target != nullptr) target args;                                  \
    }

#pragma GCC visibility push(hidden)
extern "C" {

CORVANE_FORWARD(const EVP_MD*, EVP_sha256, (void), (), nullptr)
CORVANE_FORWARD(const EVP_CIPHER*, EVP_aes_256_cbc, (void), (), nullptr)
CORVANE_FORWARD(const EVP_CIPHER*, EVP_aes_128_gcm, (void), (), nullptr)
CORVANE_FORWARD(const EVP_CIPHER*, EVP_aes_192_gcm, (void), (), nullptr)
CORVANE_FORWARD(const EVP_CIPHER*, EVP_aes_256_gcm, (void), (), nullptr)

CORVANE_FORWARD(int, PKCS5_PBKDF2_HMAC,
                (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, const EVP_MD* digest,
                 int keylen, unsigned char* out),
                (pass, passlen, salt, saltlen, iter, digest, keylen, out), 0)

CORVANE_FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), (), nullptr)
CORVANE_FORWARD_VOID(EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))
CORVANE_FORWARD(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr), (ctx, type, arg, ptr),
                0)
CORVANE_FORWARD(int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * ctx, int pad), (ctx, pad), 0)
CORVANE_FORWARD(int, EVP_CipherInit_ex,
                (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                 const unsigned char* iv, int enc),
                (ctx, cipher, impl, key, iv, enc), 0)
CORVANE_FORWARD(int, EVP_CipherUpdate,
                (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                (ctx, out, outl, in, inl), 0)
CORVANE_FORWARD(int, EVP_CipherFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl), (ctx, outm, outl), 0)
CORVANE_FORWARD(int, EVP_DecryptInit_ex,
                (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                 const unsigned char* iv),
                (ctx, cipher, impl, key, iv), 0)
CORVANE_FORWARD(int, EVP_DecryptUpdate,
                (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                (ctx, out, outl, in, inl), 0)
CORVANE_FORWARD(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl), (ctx, outm, outl), 0)

CORVANE_FORWARD(EVP_MAC*, EVP_MAC_fetch, (OSSL_LIB_CTX * libctx, const char* algorithm, const char* properties),
                (libctx, algorithm, properties), nullptr)
CORVANE_FORWARD(EVP_MAC_CTX*, EVP_MAC_CTX_new, (EVP_MAC * mac), (mac), nullptr)
CORVANE_FORWARD_VOID(EVP_MAC_CTX_free, (EVP_MAC_CTX * ctx), (ctx))
CORVANE_FORWARD(int, EVP_MAC_init,
                (EVP_MAC_CTX * ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
                (ctx, key, keylen, params), 0)
CORVANE_FORWARD(int, EVP_MAC_update, (EVP_MAC_CTX * ctx, const unsigned char* data, size_t datalen),
                (ctx, data, datalen), 0)
CORVANE_FORWARD(int, EVP_MAC_final, (EVP_MAC_CTX * ctx, unsigned char* out, size_t* outl, size_t outsize),
                (ctx, out, outl, outsize), 0)
CORVANE_FORWARD(unsigned char*, EVP_Q_mac,
                (OSSL_LIB_CTX * libctx, const char* name, const char* propq, const char* subalg,
                 const OSSL_PARAM* params, const void* key, size_t keylen, const unsigned char* data, size_t datalen,
                 unsigned char* out, size_t outsize, size_t* outlen),
                (libctx, name, propq, subalg, params, key, keylen, data, datalen, out, outsize, outlen), nullptr)

CORVANE_FORWARD(OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
                (key, buf, bsize), OSSL_PARAM{})
CORVANE_FORWARD(OSSL_PARAM, OSSL_PARAM_construct_end, (void), (), OSSL_PARAM{})

}  // extern "C"
#pragma GCC visibility pop
