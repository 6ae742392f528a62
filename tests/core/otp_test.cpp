/*
 * Tests one-time code generation: HOTP and TOTP against the RFC 4226 and RFC 6238 vectors,
 * hash-name selection, secret padding and decoding, digit counts and the accounts no code can be
 * made for. The account helper builds an OtpURL holding just what the code functions read. The
 * CardCodes fixture fills a store::Service on a fake machine with a PIN and seven accounts, then
 * checks card texts, counter presses made through mutate and saved to the data file, and lookup by
 * token. A last test compares random cases with an external command when it is installed.
 */
#include "store/otpcodes.h"

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "global/encoding.h"
#include "global/otp.h"
#include "i18n/i18n.h"
#include "store/files.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using global::Hash;
using parseurl::OtpURL;

// RFC 4226 and RFC 6238 seeds, stored base32-encoded as the program stores secrets.
constexpr const char* kSeed20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The longer seeds for the SHA-256 and SHA-512 rows, kept with their '=' padding.
constexpr const char* kSeed32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
constexpr const char* kSeed64 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=";

// Builds an account with only what code generation reads; the defaults are SHA1, 6 digits, a 30 s
// period and counter 0. The secret goes into RawSecret as given, so undecodable text can be tested
// as well.
OtpURL account(std::string type, std::string secret, std::string algorithm = "SHA1", int64_t digits = 6,
               int64_t period = 30, uint64_t counter = 0) {
    OtpURL u;
    u.Type = std::move(type);
    u.RawSecret.assign(secret);
    u.Algorithm = std::move(algorithm);
    u.Digits = digits;
    u.Totp.Period = period;
    u.Hotp.Counter = counter;
    return u;
}

TEST(Codes, Rfc4226AppendixD) {
    const char* want[] = {"755224", "287082", "359152", "969429", "338314",
                          "254676", "287922", "162583", "399871", "520489"};
    // Counters 0 to 9 against the RFC 4226 table, each passed through the counter argument of
    // account.
    for (uint64_t c = 0; c < 10; ++c) {
        auto code = store::HotpCode(account("hotp", kSeed20, "SHA1", 6, 30, c));
        ASSERT_TRUE(code.ok()) << code.error().message();
        EXPECT_EQ(*code, want[c]) << "counter " << c;
    }
}

TEST(Codes, Rfc6238AppendixB) {
    struct Row {
        int64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // Times are Unix seconds, and with the 30 s period 59 is step 1. 20000000000 lies beyond
    // 32-bit range, so the step is computed in 64 bits; each hash uses the seed of its own length.
    const Row rows[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(store::TotpCode(account("totp", kSeed20, "SHA1", 8), r.time).value(), r.sha1);
        EXPECT_EQ(store::TotpCode(account("totp", kSeed32, "SHA256", 8), r.time).value(), r.sha256);
        EXPECT_EQ(store::TotpCode(account("totp", kSeed64, "SHA512", 8), r.time).value(), r.sha512);
    }
}

TEST(Codes, HasherNames) {
    struct Case {
        const char* name;
        Hash hash;
    };
    const Case cases[] = {{"SHA1", Hash::SHA1},     {"sha1", Hash::SHA1},     {"SHA256", Hash::SHA256},
                          {"Sha256", Hash::SHA256}, {"sha512", Hash::SHA512}, {"SHA512", Hash::SHA512},
                          {"SHA-256", Hash::SHA1},  {"MD5", Hash::SHA1},      {"", Hash::SHA1},
                          {"SHA384", Hash::SHA1},   {" SHA256", Hash::SHA1}};
    // Hasher recognises SHA1, SHA256 and SHA512 in any letter case; anything else, even "SHA-256",
    // " SHA256" or an empty name, falls back to SHA1.
    for (const auto& c : cases) EXPECT_EQ(global::Hasher(c.name), c.hash) << c.name;
    // The name reaches the HMAC: SHA-512 codes differ from SHA-1 codes of the same secret.
    EXPECT_EQ(store::TotpCode(account("totp", kSeed64, "sha512", 8), 59).value(), "90693936");
    // Because "SHA-256" falls back to SHA1, this gives the SHA1 row for time 59, not the SHA-256
    // one.
    EXPECT_EQ(store::TotpCode(account("totp", kSeed20, "SHA-256", 8), 59).value(), "94287082");
}

TEST(Codes, SecretCompletion) {
    // PadSecret pads with '=' to a multiple of eight: 13 characters gain 3.
    EXPECT_EQ(global::PadSecret("ABCDEFGHIJKLM"), "ABCDEFGHIJKLM===");
    EXPECT_EQ(global::PadSecret("ABCDEFGH"), "ABCDEFGH");
    EXPECT_EQ(global::PadSecret(""), "");
    // The same key with and without its padding, and an empty secret as an empty key.
    EXPECT_EQ(global::SecretKey("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA").value(),
              global::SecretKey("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====").value());
    // An empty secret is an empty key, and a code can still be made from it.
    EXPECT_EQ(global::SecretKey("").value(), "");
    EXPECT_TRUE(store::TotpCode(account("totp", ""), 59).ok());
    // Refused: lower case, lengths of 6 and 9 characters, a space, the character '1', and '='
    // before the end.
    for (const char* bad : {"gezdgnbv", "GEZDGN", "GEZDGNBVG", "GEZ DGNBV", "GEZDGNB1", "GEZDGNBV=GEZDGNB"})
        EXPECT_FALSE(global::SecretKey(bad).ok()) << bad;
}

TEST(Codes, DigitCounts) {
    // Counter 0 of the RFC 4226 seed truncates to 1284755224.
    struct Case {
        int64_t digits;
        const char* code;
    };
    // The code is the truncated value modulo 10^digits, left-padded with zeros to that length: 6
    // digits give 1284755224 mod 10^6 = 755224, 12 give "001284755224", and 0 digits give "0",
    // since anything mod 1 is 0.
    const Case cases[] = {{0, "0"},         {1, "4"},           {6, "755224"},        {8, "84755224"},
                          {9, "284755224"}, {10, "1284755224"}, {12, "001284755224"}, {20, "00000000001284755224"}};
    for (const auto& c : cases)
        EXPECT_EQ(store::HotpCode(account("hotp", kSeed20, "SHA1", c.digits)).value(), c.code) << c.digits;
}

TEST(Codes, LeadingZerosKept) {
    // The RFC 6238 row for 1111111109 starts with a zero; with 7 digits the code keeps it.
    EXPECT_EQ(store::TotpCode(account("totp", kSeed20, "SHA1", 7), 1111111109).value(), "7081804");
    EXPECT_EQ(store::TotpCode(account("totp", kSeed20, "SHA1", 8), 1111111109).value(), "07081804");
}

TEST(Codes, UncomputableAccountsGiveNoCode) {
    struct Case {
        const char* name;
        OtpURL url;
    };
    // Bad or lower-case base32, a period of zero or below, and digit counts below zero or far too
    // large make TotpCode fail instead of giving a code.
    const Case cases[] = {
        {"bad base32", account("totp", "NOT-BASE32")},
        {"lower case", account("totp", "gezdgnbvgy3tqojq")},
        {"period 0", account("totp", kSeed20, "SHA1", 6, 0)},
        {"negative period", account("totp", kSeed20, "SHA1", 6, INT64_MIN)},
        {"negative digits", account("totp", kSeed20, "SHA1", -1)},
        {"huge digits", account("totp", kSeed20, "SHA1", INT64_MAX)},
    };
    for (const auto& c : cases) EXPECT_FALSE(store::TotpCode(c.url, 1234567890).ok()) << c.name;
    // HOTP counters from 2^63 up are refused; the largest accepted one is 2^63 - 1.
    EXPECT_FALSE(store::HotpCode(account("hotp", kSeed20, "SHA1", 6, 30, uint64_t{1} << 63)).ok());
    EXPECT_FALSE(store::HotpCode(account("hotp", kSeed20, "SHA1", 6, 30, UINT64_MAX)).ok());
    EXPECT_TRUE(store::HotpCode(account("hotp", kSeed20, "SHA1", 6, 30, (uint64_t{1} << 63) - 1)).ok());
    // The hidden-code placeholder also refuses a negative digit count and an oversized one.
    EXPECT_FALSE(global::HotpPlaceholder(-1).ok());
    EXPECT_FALSE(global::HotpPlaceholder(INT64_MAX).ok());
}

TEST(Codes, StepBoundary) {
    const OtpURL u = account("totp", kSeed20, "SHA1", 8, 30);
    // 1111111110 is 30 * 37037037, so it starts a new 30 s step: 1111111109 is the last second of
    // the old step and 1111111139 the last of the new one.
    EXPECT_EQ(store::TotpCode(u, 1111111109).value(), store::TotpCode(u, 1111111110 - 1).value());
    EXPECT_NE(store::TotpCode(u, 1111111109).value(), store::TotpCode(u, 1111111110).value());
    EXPECT_EQ(store::TotpCode(u, 1111111110).value(), store::TotpCode(u, 1111111139).value());
}

// A store with accounts, backed by a data file on a pretend machine.
class CardCodes : public ::testing::Test {
protected:
    // setPin returns an error that must be empty; the later save and re-read rely on this PIN.
    void SetUp() override {
        service.SetMachineIDPaths(machine.machineID);
        ASSERT_FALSE(service.setPin(global::SecretString("1234")));
        // The trailing numbers give each account's place in Tickets, which the tests use: 3 and 4
        // hold an undecodable secret, 5 a negative digit count, 6 a counter one below the top.
        add(account("totp", kSeed20, "SHA1", 8, 30));                  // 0
        add(account("hotp", kSeed20, "SHA1", 6, 30, 0));               // 1
        add(account("foo", kSeed20));                                  // 2
        add(account("totp", "!!", "SHA1", 6, 30));                     // 3
        add(account("hotp", "!!", "SHA1", 6, 30, 0));                  // 4
        add(account("hotp", kSeed20, "SHA1", -2, 30, 0));              // 5
        add(account("hotp", kSeed20, "SHA1", 6, 30, UINT64_MAX - 1));  // 6
    }
    void add(OtpURL u) {
        // mutate applies the change and saves; its error must be empty for the fixture to be
        // usable.
        ASSERT_FALSE(
            service.mutate([&](store::UserData& d) { d.Tickets.push_back(std::make_shared<OtpURL>(u)); }).error);
    }
    // The card text of the account at `i`.
    std::string text(size_t i, bool hotpShown) const {
        // The card text at time 59, the RFC step-1 second, so TOTP cards show known codes.
        return service.read(
            [&](const store::UserData& d) { return store::updateOtpCode(*d.Tickets[i], hotpShown, 59); });
    }
    std::shared_ptr<OtpURL> at(size_t i) const {
        return service.read([&](const store::UserData& d) { return d.Tickets[i]; });
    }
    // One press of the next-code button: the counter of `account` advances and is saved.
    store::Change next(const std::shared_ptr<OtpURL>& account) {
        // indexOf matches the account by pointer, not by content, so a copy is not found and
        // returning false tells mutate nothing changed.
        return service.mutate([&](store::UserData& d) {
            const auto i = store::Service::indexOf(d, account);
            if (!i) return false;
            store::incrementCounter(*d.Tickets[*i]);
            return true;
        });
    }

    testsupport::FakeMachine machine;
    store::Service service{store::AppFolder(machine.configHome)};
};

// At time 59 a TOTP card shows its code and a hidden HOTP card shows "_ " per digit; an unknown
// type, an undecodable TOTP secret and a negative digit count show nothing.
TEST_F(CardCodes, CardTexts) {
    EXPECT_EQ(text(0, false), "94287082");
    EXPECT_EQ(store::updateTotpCode(*at(0), 59), "94287082");
    EXPECT_EQ(text(1, false), "_ _ _ _ _ _ ");
    EXPECT_EQ(store::updateHotpCode(*at(1), false), "_ _ _ _ _ _ ");
    EXPECT_EQ(text(2, false), "");
    EXPECT_EQ(text(3, false), "");
    // An undecodable secret only shows once a code is asked for.
    EXPECT_EQ(text(4, false), "_ _ _ _ _ _ ");
    EXPECT_EQ(text(4, true), "");
    EXPECT_EQ(text(5, false), "");
}

TEST_F(CardCodes, NextHotpCodeAdvancesAndSaves) {
    // Each press advances the counter by one and saves it; the texts are the RFC 4226 codes for
    // counters 1 and 2.
    const auto hotp = at(1);
    ASSERT_FALSE(next(hotp).error);
    EXPECT_EQ(text(1, true), "287082");  // counter 1
    ASSERT_FALSE(next(hotp).error);
    EXPECT_EQ(text(1, true), "359152");
    EXPECT_EQ(at(1), hotp);  // the same account, changed in place

    // A second service decrypts the saved file with the same PIN and salt on the same fake
    // machine, so counter 2 must have reached the file.
    store::Service reread;
    reread.SetMachineIDPaths(machine.machineID);
    const std::string saved = testsupport::ReadFile(machine.dataFile());
    ASSERT_FALSE(reread.DecryptData("1234", store::kApplicationSalt, saved));
    ASSERT_EQ(reread.size(), service.size());
    EXPECT_EQ(reread.snapshot().Tickets[1]->Hotp.Counter, 2U);
}

TEST_F(CardCodes, FailedSaveKeepsCounterInMemory) {
    // Machine-ID paths that don't exist make the save fail: the change still counts as made and
    // the counter stays 1 in memory, while the error carries the system-ID text.
    service.SetMachineIDPaths({machine.dir.file("none1"), machine.dir.file("none2")});
    const auto change = next(at(1));
    EXPECT_TRUE(change.changed);
    ASSERT_TRUE(change.error);
    EXPECT_EQ(change.error->message(), i18n::T("tickets.system_id"));
    EXPECT_EQ(at(1)->Hotp.Counter, 1U);
    // A removed account is not advanced.
    auto gone = std::make_shared<OtpURL>(*at(1));
    EXPECT_FALSE(next(gone).changed);
}

TEST_F(CardCodes, CounterAtTheTopGivesNoCode) {
    // Account 6 starts at UINT64_MAX - 1: one press reaches the top, above the largest accepted
    // counter, so no code; a second press wraps to 0 and gives the RFC counter-0 code.
    ASSERT_FALSE(next(at(6)).error);
    EXPECT_EQ(at(6)->Hotp.Counter, UINT64_MAX);
    EXPECT_EQ(text(6, true), "");
    ASSERT_FALSE(next(at(6)).error);  // wraps to 0 like any unsigned counter
    EXPECT_EQ(text(6, true), "755224");
}

TEST_F(CardCodes, PushAnswerCode) {
    (void)service.mutate([](store::UserData& d) {
        d.Tickets[3]->AT.TokenUID = "shared";
        d.Tickets[0]->AT.TokenUID = "shared";
        d.Tickets[2]->AT.TokenUID = "third";
    });
    // totpToken takes the first account in list order with exactly that TokenUID and makes a TOTP
    // code with its digits at the given time. At 59 that is step 1, so account 2's 6-digit code
    // equals the RFC 4226 counter-1 code 287082; case matters and an unknown token gives an empty
    // text.
    EXPECT_EQ(service.totpToken("shared", 59), "94287082");  // the earlier account wins
    EXPECT_EQ(service.totpToken("third", 59), "287082");     // TOTP even for another type
    EXPECT_EQ(service.totpToken("nobody", 59), "");
    EXPECT_EQ(service.totpToken("SHARED", 59), "");
}

// Random cases against oathtool, an independent implementation.
TEST(Codes, MatchOathtool) {
    // The version call only shows whether the tool runs; without it the test is skipped, not
    // failed.
    int status = 0;
    (void)testsupport::RunCommand("oathtool --version", &status);
    if (status != 0) GTEST_SKIP() << "oathtool is not installed";
    // A fixed seed, so each run checks the same 60 cases.
    std::mt19937_64 rng(20240611);
    const char* algorithms[] = {"SHA1", "SHA256", "SHA512"};
    for (int i = 0; i < 60; ++i) {
        // Secrets of 10 to 64 random bytes; the tool gets them as hex, our side as base32, every
        // other one with its padding stripped.
        std::string secret(10 + rng() % 55, '\0');
        for (char& c : secret) c = static_cast<char>(rng());
        std::string hex;
        for (unsigned char c : secret) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", c);
            hex += buf;
        }
        std::string stored = global::Base32Encode(secret);
        if (i % 2 == 0) stored.erase(stored.find_last_not_of('=') + 1);  // stored without padding
        // 6 to 8 digits.
        const int64_t digits = 6 + static_cast<int64_t>(rng() % 3);
        std::string cmd;
        std::string ours;
        if (i % 3 == 0) {
            // Every third case is HOTP; rng() >> 1 keeps large counters below 2^63, within the
            // range HotpCode accepts.
            const uint64_t counter = i % 2 == 0 ? rng() % 100000 : rng() >> 1;
            ours = store::HotpCode(account("hotp", stored, "SHA1", digits, 30, counter)).value();
            cmd = "oathtool --hotp -c " + std::to_string(counter) + " -d " + std::to_string(digits) + " " + hex;
        } else {
            const char* alg = algorithms[rng() % 3];
            // Periods of 1 to 300 s; HOTP is compared with SHA1 only, while TOTP draws one of the
            // three hashes.
            const int64_t period = 1 + static_cast<int64_t>(rng() % 300);
            const int64_t now = static_cast<int64_t>(rng() % 4102444800);
            ours = store::TotpCode(account("totp", stored, alg, digits, period), now).value();
            cmd = std::string("oathtool --totp=") + alg + " -d " + std::to_string(digits) + " -s " +
                  std::to_string(period) + " -N @" + std::to_string(now) + " " + hex;
        }
        // Trailing line breaks are stripped from the tool's output before comparing.
        std::string theirs = testsupport::RunCommand(cmd, &status);
        ASSERT_EQ(status, 0) << cmd;
        while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r')) theirs.pop_back();
        EXPECT_EQ(ours, theirs) << cmd;
    }
}

}  // namespace
