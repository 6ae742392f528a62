// Secrets read from a link are not left behind in freed memory: every block the program frees
// while a link is read is searched for the secret before it goes back to the allocator.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "global/secret.h"
#include "parseurl/parseurl.h"

namespace {

// The text searched for while a test watches; the number of freed blocks that held it.
std::atomic<const std::string*> g_watched{nullptr};
std::atomic<int> g_found{0};

void inspect(void* block) {
    const std::string* watched = g_watched.load();
    if (block == nullptr || watched == nullptr) return;
    const size_t size = malloc_usable_size(block);
    if (::memmem(block, size, watched->data(), watched->size()) != nullptr) ++g_found;
}

// Freed blocks (of any thread) that held `secret` while `run` ran.
template <typename Fn>
int freedHolding(const std::string& secret, Fn&& run) {
    g_found = 0;
    g_watched = &secret;
    run();
    g_watched = nullptr;
    return g_found.load();
}

}  // namespace

// Allocation through malloc, so that the size of every freed block is known.
void* operator new(size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept {
    inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, size_t) noexcept { ::operator delete(p); }

namespace {

// Long enough to live on the heap, in lower case so that the upper-casing makes a new text.
const std::string kKey = "mfrggzdfmztwq2lknnwg23tpobyxe43u";
const std::string kKeyUpper = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";
const std::string kSecret = "onswg4tfoqwxi2lonrsw2ylsnnsxe5dfon2a";
const std::string kSecretUpper = "ONSWG4TFOQWXI2LONRSW2YLSNNSXE5DFON2A";

TEST(Strays, ALinkKeyIsNotLeftInFreedMemory) {
    const std::string link = "mavticket://3f2a9c1e-7b4d?address=http://127.0.0.1:1&key=" + kKey + "&pinLen=6";
    for (const std::string* secret : {&kKey, &kKeyUpper}) {
        const int found = freedHolding(*secret, [&] {
            auto mav = parseurl::AddMavticket(link);
            ASSERT_TRUE(mav);
            EXPECT_EQ(mav->Key.view(), kKeyUpper);
        });
        EXPECT_EQ(found, 0) << *secret;
    }
}

TEST(Strays, AnAccountSecretIsNotLeftInFreedMemory) {
    const nlohmann::json content = {{"otp", "otpauth://totp/Bank:ann?secret=" + kSecret + "&issuer=Bank"},
                                    {"address", "http://127.0.0.1:1"},
                                    {"type", "mobileotp"}};
    // The decrypted text, as the activation holds it.
    const std::string text = content.dump();
    for (const std::string* secret : {&kSecret, &kSecretUpper}) {
        const int found = freedHolding(*secret, [&] {
            // Read from the decrypted text as the activation does, then parsed.
            auto read = parseurl::ReadContent(text, "the activation content");
            ASSERT_TRUE(read);
            auto url = parseurl::ParseOtpauthURL(*read);
            ASSERT_TRUE(url);
            EXPECT_EQ(url->RawSecret.view(), kSecretUpper);
        });
        EXPECT_EQ(found, 0) << *secret;
    }
}

TEST(Strays, SecretTextReplacedLeavesNothing) {
    global::SecretText text;
    const int found = freedHolding(kSecretUpper, [&] {
        text.assign(kSecretUpper);
        global::SecretText other = text;  // a record's copy, in secret storage too
        text = global::SecretText("replaced-by-another-long-text");
    });
    EXPECT_EQ(found, 0);
    EXPECT_EQ(text.view(), "replaced-by-another-long-text");
}

}  // namespace
