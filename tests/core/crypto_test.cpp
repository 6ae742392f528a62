/*
 * Tests the store's PIN key derivation and AES-CBC helpers in two ways: a normal derive, encrypt
 * and decrypt round trip, and a run where OpenSSL has no algorithms and every call must return an
 * error. The failure test skips unless the marker variable is set. ChildSucceeds writes an OpenSSL
 * configuration that activates only the null provider, then reruns this same executable with
 * OPENSSL_CONF and the marker set, filtered to the failure test.
 */
#include "store/crypto.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// The presence of this environment variable, not its value, marks the child run.
constexpr const char* kChildMarker = "CORVANE_CRYPTO_TEST_WITHOUT_PROVIDERS";

// Run in a child whose OpenSSL configuration loads only the provider without algorithms:
// every derivation and cipher fails there, and each failure must come back as an error.
TEST(CryptoFailure, WithoutAlgorithmsEveryStepIsAnError) {
    if (std::getenv(kChildMarker) == nullptr) GTEST_SKIP() << "runs in the child of CryptoFailure.ChildSucceeds";
    auto key = store::pinHash("123456", "0123456789abcdef", store::kApplicationSalt);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message(), "crypto/pbkdf2: key derivation failed");
    const std::string someKey(32, 'k');
    const std::string block(16, 'b');
    // Encryption and decryption are both tried with a 32-byte key and one 16-byte block, so they
    // fail only because no cipher is available.
    const auto encrypted = store::aesCBCEncrypt(someKey, store::kApplicationSalt, block);
    const auto decrypted = store::aesCBCDecrypt(someKey, store::kApplicationSalt, block);
    ASSERT_FALSE(encrypted.ok());
    ASSERT_FALSE(decrypted.ok());
    // rfind(prefix, 0) == 0 is a starts-with check on each error message.
    for (const global::Error* error : {&encrypted.error(), &decrypted.error()})
        EXPECT_EQ(error->message().rfind("crypto/aes:", 0), 0U) << error->message();
}

TEST(CryptoFailure, ChildSucceeds) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("openssl.cnf"),
                           "openssl_conf = init\n"
                           "[init]\n"
                           "providers = providers\n"
                           "[providers]\n"
                           "null = null_provider\n"
                           "[null_provider]\n"
                           "activate = 1\n");
    char self[4096] = {};
    // readlink does not add a terminator, so one byte is left free in the zeroed buffer.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    int status = -1;
    const std::string out =
        testsupport::RunCommand("OPENSSL_CONF='" + dir.file("openssl.cnf") + "' " + kChildMarker + "=1 '" +
                                    std::string(self) + "' --gtest_filter=CryptoFailure.WithoutAlgorithms* 2>&1",
                                &status);
    EXPECT_EQ(status, 0) << out;
    // The summary line shows the one filtered test ran and passed, not that it was skipped.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(Crypto, KeyIsDerivedAndCipherRoundTrips) {
    auto key = store::pinHash("123456", "0123456789abcdef", store::kApplicationSalt);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->size(), 32U);
    EXPECT_NE(*key, std::string(32, '\0'));
    const std::string plain(48, 'p');
    auto cipher = store::aesCBCEncrypt(key->view(), store::kApplicationSalt, plain);
    ASSERT_TRUE(cipher.ok());
    // 48 bytes in, 48 bytes out: no padding is added, so input must already be whole 16-byte
    // blocks.
    EXPECT_EQ(cipher->size(), plain.size());
    EXPECT_NE(*cipher, plain);
    auto back = store::aesCBCDecrypt(key->view(), store::kApplicationSalt, *cipher);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, plain);
    EXPECT_FALSE(store::aesCBCEncrypt("short", store::kApplicationSalt, plain).ok());
    // 15 bytes is not a multiple of 16 and is rejected, as the too-short key is above.
    EXPECT_FALSE(store::aesCBCEncrypt(key->view(), store::kApplicationSalt, std::string(15, 'p')).ok());
}

}  // namespace
