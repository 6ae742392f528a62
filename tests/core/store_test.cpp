/*
 * Tests the encrypted account store: PKCS#7 padding, machine-identifier lookup, the encryption of
 * the user data under a key bound to both the PIN and the machine, saving it to the application
 * folder, the queries over accounts, and the lock and wipe behavior. Most tests use the StoreTest
 * fixture, whose FakeMachine supplies the machine-ID files and the config home to both a
 * store::Service and an AppFolder. IndependentPipeline rebuilds the key derivation and the cipher
 * with the openssl and base32 command-line tools. A saved file must therefore decrypt outside the
 * code under test, and a file written outside it must open inside it. LockTest adds a Service
 * built with the app folder, whose successful changes reach the data file that the tests read
 * back.
 */
#include "store/store.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "global/encoding.h"
#include "i18n/i18n.h"
#include "store/files.h"
#include "support/temp_dir.h"

namespace {

using parseurl::OtpURL;
using testsupport::FakeMachine;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

// Lower-case hex of each byte, high nibble first, two characters per byte; for example the byte
// 0x4f gives "4f". PIN, salt and IV go to openssl in this form so that arbitrary bytes survive the
// shell command line.
std::string hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    return out;
}

// Builds a TOTP record with a fixed account name, secret, SHA1, 6 digits and a 30-second period.
// Only the issuer and the AT address, account type and token id vary, which are the fields the
// query tests key on. Each call returns a new shared record, so a test can later check the very
// object it pushed.
std::shared_ptr<OtpURL> account(std::string issuer, std::string address = "", std::string type = "mobileotp",
                                std::string token = "") {
    auto u = std::make_shared<OtpURL>();
    u->Type = "totp";
    u->Issuer = std::move(issuer);
    u->Account = "alice";
    u->RawSecret = "JBFHX9CSUMMI2IFV";
    u->Algorithm = "SHA1";
    u->Digits = 6;
    u->Totp.Period = 30;
    u->AT.Address = std::move(address);
    u->AT.TypeAccount = std::move(type);
    u->AT.TokenUID = std::move(token);
    u->PAT.State = 1;
    return u;
}

class StoreTest : public ::testing::Test {
protected:
    // The service must know the machine-ID files before any key is derived, since the key depends
    // on the identifier read from them.
    void SetUp() override { store.SetMachineIDPaths(machine.machineID); }

    FakeMachine machine;
    store::Service store;
    // Declared after machine, so machine.configHome is already built when this initializer runs;
    // members initialize in declaration order.
    store::AppFolder folder{machine.configHome};
    const std::string salt{store::kApplicationSalt};
};

// The pipeline done by other tools: openssl's PBKDF2 and AES-256-CBC, coreutils base32.
class IndependentPipeline {
public:
    // The TempDir is held by reference, so it must outlive this object.
    IndependentPipeline(std::string machineID, std::string salt, testsupport::TempDir& dir)
        : m_machineID(std::move(machineID)), m_salt(std::move(salt)), m_dir(dir) {}

    // Two chained PBKDF2 runs. The first takes the PIN, passed as hex so any bytes survive,
    // against the salt. The second takes the raw 32 bytes of that first key, handed over as hex
    // again, against the machine identifier. The result is the AES-256 key as 64 hex digits, the
    // form that openssl's -K takes.
    std::string key(const std::string& pin) const {
        const std::string first = pbkdf2("hexpass:" + hex(pin), m_salt);
        return pbkdf2("hexpass:" + first, m_machineID);
    }

    // Plain text of a data file (padding left on), or "" when a tool fails.
    std::string decrypt(const std::string& pin, const std::string& file) const {
        int status = 0;
        // -nopad keeps openssl from checking and stripping the PKCS#7 tail, so the caller sees and
        // checks the padding itself. The IV is the salt's bytes, so a store file decrypts here
        // only if the store uses the same IV.
        std::string out = RunCommand(
            "base32 -d " + file + " | openssl enc -d -aes-256-cbc -nopad -K " + key(pin) + " -iv " + hex(m_salt),
            &status);
        // A non-zero exit status yields the empty string, which callers treat as failure.
        return status == 0 ? out : std::string();
    }

    void encryptTo(const std::string& pin, const std::string& json, const std::string& file) const {
        // The JSON goes to a scratch file first. openssl then encrypts it with its default PKCS#7
        // padding, and base32 -w0 writes it to the target as a single unwrapped line.
        const std::string plain = m_dir.file("plain.json");
        WriteFile(plain, json);
        int status = 0;
        (void)RunCommand("openssl enc -aes-256-cbc -K " + key(pin) + " -iv " + hex(m_salt) + " -in " + plain +
                             " | base32 -w0 > " + file,
                         &status);
        ASSERT_EQ(status, 0);
    }

private:
    std::string pbkdf2(const std::string& pass, const std::string& salt) const {
        // SHA-256, 4096 iterations, 32-byte output, salt given as hex; these must match the
        // store's derivation for the byte-for-byte tests to pass.
        std::string out = RunCommand("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt " + pass +
                                     " -kdfopt hexsalt:" + hex(salt) + " -kdfopt iter:4096 PBKDF2");
        // Whatever separators or letter case openssl prints are dropped: only hex digits are kept,
        // lower-cased, which leaves the 64-character key.
        std::string clean;
        for (char c : out)
            if (std::isxdigit(static_cast<unsigned char>(c))) clean.push_back(static_cast<char>(std::tolower(c)));
        return clean;
    }

    std::string m_machineID;
    std::string m_salt;
    testsupport::TempDir& m_dir;
};

TEST(Padding, Pkcs7) {
    // Each tested length gets 1 to 16 pad bytes, each byte holding the count. For length 15 that
    // is a single 0x01. For lengths 0, 16 and 32 it is a whole extra block of sixteen 0x10 bytes.
    // Unpadding must give back the original data.
    for (size_t len : {0U, 1U, 15U, 16U, 17U, 31U, 32U}) {
        const std::string data(len, 'x');
        auto padded = store::pkcs7Pad(data, 16);
        ASSERT_TRUE(padded.ok());
        // For example, len 17 gives 17 % 16 = 1, so n = 15 and the padded size is 32.
        const size_t n = 16 - len % 16;
        EXPECT_EQ(padded->size(), len + n);
        EXPECT_EQ(padded->view().substr(len), std::string(n, static_cast<char>(n)));
        auto back = store::pkcs7UnPad(padded->view(), 16);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, data);
    }
}

TEST(Padding, Pkcs7Errors) {
    // A block length of 0 or below is rejected first. Unpadding also needs a non-empty input whose
    // length is a multiple of the block length, hence the errors for 0 and 17 bytes.
    EXPECT_EQ(store::pkcs7Pad("x", 0).error().message(), "invalid blocklen 0");
    EXPECT_EQ(store::pkcs7UnPad("x", -1).error().message(), "invalid blocklen -1");
    EXPECT_EQ(store::pkcs7UnPad("", 16).error().message(), "invalid data len 0");
    EXPECT_EQ(store::pkcs7UnPad(std::string(17, '\x01'), 16).error().message(), "invalid data len 17");
    // Each input is one 16-byte block with a bad tail: a pad byte of 0; a pad byte of 0x11, larger
    // than the block; and tails whose count is not matched by the bytes before it (0x02 preceded
    // by 0x01, 0x03 preceded by 0x02).
    const std::string bad[] = {std::string(15, 'a') + '\0', std::string(15, 'a') + '\x11',
                               std::string(14, 'a') + "\x01\x02", std::string(13, 'a') + "\x02\x03\x03"};
    for (const auto& b : bad) {
        auto r = store::pkcs7UnPad(b, 16);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(store::ErrInvalidPadding));
        EXPECT_EQ(r.error().message(), "invalid padding");
    }
}

TEST_F(StoreTest, SystemIdPrefersDbusThenEtcAndTrims) {
    store::MachineIDPaths paths = machine.machineID;
    // The primary file is read first, and surrounding spaces and newlines are trimmed away.
    // Removing it makes the fallback file the source.
    WriteFile(paths.primary, "\n  abc123 \n\n");
    EXPECT_EQ(*store::systemID(paths), "abc123");
    std::remove(paths.primary.c_str());
    WriteFile(paths.fallback, "etcid\n");
    EXPECT_EQ(*store::systemID(paths), "etcid");
    // A file that holds nothing names no machine: the other file is read instead.
    WriteFile(paths.primary, " \n");
    EXPECT_EQ(*store::systemID(paths), "etcid");
    // Neither names one: an error, never a key bound to no machine (the right PIN would fail as
    // a wrong one, and a save would lock the accounts away once the identifier is back).
    for (const char* empty : {"", "\n", " \t\n"}) {
        WriteFile(paths.fallback, empty);
        auto r = store::systemID(paths);
        // If a read wrongly succeeds, the message shows which value came back.
        ASSERT_FALSE(r.ok()) << "read \"" << *r << "\"";
        EXPECT_EQ(r.error().message(), i18n::T("tickets.system_id"));
    }
    std::remove(paths.primary.c_str());
    std::remove(paths.fallback.c_str());
    // With both files gone, the error is still the localized system-id message in each language.
    // The language is set back to ru afterwards, so later tests run under ru again.
    for (auto lang : {i18n::Language::ru, i18n::Language::en}) {
        i18n::SetLanguage(lang);
        auto r = store::systemID(paths);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), i18n::T("tickets.system_id"));
    }
    i18n::SetLanguage(i18n::Language::ru);
}

TEST_F(StoreTest, EncryptDecryptRoundTrip) {
    // The decoded text is a whole number of 16-byte blocks, and at least one block even for empty
    // data, because PKCS#7 always adds padding.
    auto text = store.EncryptData("123456", salt);
    ASSERT_TRUE(text.ok());
    auto raw = global::Base32Decode(*text);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->size() % 16, 0U);
    EXPECT_GE(raw->size(), 16U);

    (void)store.mutate([&](store::UserData& d) { d.Period = 600; });
    (void)store.mutate([&](store::UserData& d) { d.Tickets.push_back(account("A")); });
    auto text2 = store.EncryptData("123456", salt);
    ASSERT_TRUE(text2.ok());

    // A second service on the same machine decrypts both texts. Success returns no error and
    // replaces its data. The first text therefore gives the empty state, where Tickets encodes as
    // null, and the second reproduces the source store exactly.
    store::Service other;
    other.SetMachineIDPaths(machine.machineID);
    ASSERT_FALSE(other.DecryptData("123456", salt, *text).has_value());
    EXPECT_EQ(store::EncodeUserData(other.snapshot()), R"({"Period":0,"Tickets":null})");
    ASSERT_FALSE(other.DecryptData("123456", salt, *text2).has_value());
    EXPECT_EQ(store::EncodeUserData(other.snapshot()), store::EncodeUserData(store.snapshot()));
}

TEST_F(StoreTest, WrongPinOrOtherMachineFailsAndKeepsData) {
    (void)store.mutate([&](store::UserData& d) { d.Tickets.push_back(account("A")); });
    auto text = store.EncryptData("123456", salt);
    ASSERT_TRUE(text.ok());

    store::Service target;
    target.SetMachineIDPaths(machine.machineID);
    (void)target.mutate([&](store::UserData& d) { d.Period = 42; });
    int paddingErrors = 0;
    // Eight wrong PINs, among them the empty one and a longer one, must all fail. Each must leave
    // the target's Period of 42 untouched: a failed decrypt never replaces the held data.
    for (const char* pin : {"123457", "000000", "", "1234567", "abcdef", "654321", "111111", "222222"}) {
        auto err = target.DecryptData(pin, salt, *text);
        ASSERT_TRUE(err.has_value()) << pin;
        // A wrong key yields random plaintext whose last block passes the padding check only by
        // chance (roughly 1 in 256, mostly a final 0x01). Up to two PINs may therefore fail later,
        // for example while reading the data.
        paddingErrors += err->is(store::ErrInvalidPadding) ? 1 : 0;
        EXPECT_EQ(target.snapshot().Period, 42);
    }
    EXPECT_GE(paddingErrors, 6);  // a wrong key leaves valid padding only rarely

    // Same PIN and salt but another machine identifier: the second PBKDF2 run yields another key,
    // so decryption must fail.
    FakeMachine otherMachine("fedcba9876543210fedcba9876543210");
    store::Service elsewhere;
    elsewhere.SetMachineIDPaths(otherMachine.machineID);
    auto err = elsewhere.DecryptData("123456", salt, *text);
    ASSERT_TRUE(err.has_value());
}

TEST_F(StoreTest, DecryptErrors) {
    // Empty text counts as no saved data and succeeds. Fifteen decoded bytes fail the block-length
    // check before any key is needed, and malformed base32 fails while decoding.
    EXPECT_FALSE(store.DecryptData("1", salt, "").has_value());  // empty file: nothing to do
    const std::string bad16 = global::Base32Encode(std::string(15, 'x'));
    EXPECT_EQ(store.DecryptData("1", salt, bad16)->message(), "invalid data len 15");
    EXPECT_NE(store.DecryptData("1", salt, "not base32!")->message().find("illegal base32"), std::string::npos);

    // With both machine-ID files missing, a well-formed 16-byte input reaches key derivation and
    // fails with the system-id message. Encryption fails the same way, so nothing is written under
    // a key bound to no machine.
    store.SetMachineIDPaths({machine.dir.file("none1"), machine.dir.file("none2")});
    EXPECT_EQ(store.DecryptData("1", salt, global::Base32Encode(std::string(16, 'x')))->message(),
              i18n::T("tickets.system_id"));
    EXPECT_FALSE(store.EncryptData("1", salt).ok());
}

TEST_F(StoreTest, SavedFileMatchesIndependentPipelineByteForByte) {
    (void)store.mutate([&](store::UserData& d) { d.Period = 120; });
    auto a = account("Acme & <Co>", "https://auth.example.com/", "mobileauth", "uid-1");
    a->Hotp.Counter = 18446744073709551615ULL;
    a->PAT.GenTime = global::Time{1700000000, 500000000, 3 * 3600};
    (void)store.mutate([&](store::UserData& d) { d.Tickets.push_back(a); });
    (void)store.mutate([&](store::UserData& d) { d.Tickets.push_back(account("Кириллица")); });
    ASSERT_FALSE(store::SaveTickets(store, folder, "246810", salt).has_value());

    // The pipeline's second PBKDF2 run uses the same trimmed identifier that the store reads.
    IndependentPipeline independent(*store::systemID(machine.machineID), salt, machine.dir);
    const std::string plain = independent.decrypt("246810", machine.dataFile());
    ASSERT_FALSE(plain.empty());
    // The last plaintext byte is the PKCS#7 count, 1 to 16, which tells how much to cut before
    // comparing with EncodeUserData.
    const auto pad = static_cast<unsigned char>(plain.back());
    ASSERT_TRUE(pad >= 1 && pad <= 16);
    EXPECT_EQ(plain.substr(0, plain.size() - pad), store::EncodeUserData(store.snapshot()));
    EXPECT_NE(plain.find(R"("Issuer":"Acme \u0026 \u003cCo\u003e")"), std::string::npos);
    EXPECT_NE(plain.find(R"("Counter":18446744073709551615)"), std::string::npos);
    EXPECT_NE(plain.find(R"("GenTime":"2023-11-15T01:13:20.5+03:00")"), std::string::npos);
    // The data file is a single base32 line without any newline, as base32 -w0 writes on the other
    // side.
    EXPECT_EQ(ReadFile(machine.dataFile()).find('\n'), std::string::npos);
}

// The reverse direction: a file encrypted by openssl with its own padding opens in the store. The
// loaded data also re-encodes to the very same JSON text, so field order and the zero-time form
// come through unchanged.
TEST_F(StoreTest, OpensFilePlantedByIndependentPipeline) {
    const std::string json =
        R"({"Period":300,"Tickets":[{"Type":"hotp","Issuer":"X","Account":"y","RawSecret":"GEZDGNBV","Algorithm":"SHA256",)"
        R"("Digits":8,"Totp":{"Period":60},"Hotp":{"Counter":5},"AT":{"Address":"","Authkey":"","TypeAccount":"mobileotp",)"
        R"("TokenUID":""},"PAT":{"GenTime":"0001-01-01T00:00:00Z","State":1}}]})";
    IndependentPipeline independent(*store::systemID(machine.machineID), salt, machine.dir);
    // The shell redirection can only create the file if the app folder already exists.
    std::filesystem::create_directories(machine.appFolder());
    independent.encryptTo("13579a", json, machine.dataFile());

    auto content = folder.getData();
    ASSERT_TRUE(content.ok());
    ASSERT_FALSE(store.DecryptData("13579a", salt, *content).has_value());
    EXPECT_EQ(store.snapshot().Period, 300);
    ASSERT_EQ(store.size(), 1U);
    EXPECT_EQ(store.snapshot().Tickets[0]->Hotp.Counter, 5U);
    EXPECT_EQ(store::EncodeUserData(store.snapshot()), json);

    // One changed PIN character on a fresh service fails at the padding check and leaves the fresh
    // service empty.
    store::Service fresh;
    fresh.SetMachineIDPaths(machine.machineID);
    auto err = fresh.DecryptData("13579b", salt, *content);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "invalid padding");
    EXPECT_TRUE(fresh.snapshot().Tickets.empty());
}

TEST_F(StoreTest, FailedSaveLeavesOldFile) {
    (void)store.mutate([&](store::UserData& d) { d.Tickets.push_back(account("Old")); });
    ASSERT_FALSE(store::SaveTickets(store, folder, "111111", salt).has_value());
    const std::string before = ReadFile(machine.dataFile());

    (void)store.mutate([&](store::UserData& d) { d.Tickets.push_back(account("New")); });
    // A save that fails for want of a machine identifier must leave the existing file byte for
    // byte as it was.
    store.SetMachineIDPaths({machine.dir.file("none1"), machine.dir.file("none2")});
    auto err = store::SaveTickets(store, folder, "111111", salt);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(ReadFile(machine.dataFile()), before);

    // A folder that cannot take a new file: the old file is not truncated either.
    store.SetMachineIDPaths(machine.machineID);
    // Read and execute only: the old file stays readable, but no new entry can be created in the
    // folder.
    ASSERT_EQ(::chmod(machine.appFolder().c_str(), 0500), 0);
    if (::geteuid() != 0) {  // root ignores the permission bits
        EXPECT_TRUE(store::SaveTickets(store, folder, "111111", salt).has_value());
        EXPECT_EQ(ReadFile(machine.dataFile()), before);
    }
    ::chmod(machine.appFolder().c_str(), 0700);
}

TEST_F(StoreTest, KilledDuringSavesLeavesAFileThatOpens) {
    // A child saves in a loop, switching between two PINs; it is killed at arbitrary moments.
    ASSERT_FALSE(store::SaveTickets(store, folder, "aaaaaa", salt).has_value());
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop; only SIGKILL ends it, so no test teardown runs in the
        // child.
        if (child == 0) {
            for (int i = 0;; ++i) {
                (void)store.mutate([&](store::UserData& d) { d.Period = i; });
                (void)store::SaveTickets(store, folder, i % 2 == 0 ? "aaaaaa" : "bbbbbb", salt);
            }
        }
        ::usleep(static_cast<useconds_t>(1000 + round * 1700));
        ::kill(child, SIGKILL);
        // waitpid reaps the killed child, so no write can still be in progress when the file is
        // read.
        int status = 0;
        ::waitpid(child, &status, 0);

        auto text = folder.getData();
        ASSERT_TRUE(text.ok());
        ASSERT_FALSE(text->empty());
        store::Service reader;
        reader.SetMachineIDPaths(machine.machineID);
        // Trying both PINs covers a kill that lands after either kind of save.
        const bool opensWithA = !reader.DecryptData("aaaaaa", salt, *text).has_value();
        const bool opensWithB = !reader.DecryptData("bbbbbb", salt, *text).has_value();
        EXPECT_TRUE(opensWithA || opensWithB) << "round " << round;
    }
}

TEST_F(StoreTest, IterIsASnapshotThatHoldsNoLock) {
    for (int i = 0; i < 5; ++i)
        (void)store.mutate([&](store::UserData& d) { d.Tickets.push_back(account("A" + std::to_string(i))); });
    // The list is still held when the mutate at the end runs, so building or holding it must not
    // keep the lock.
    const auto items = store.Iter();
    ASSERT_EQ(items.size(), 5U);
    for (size_t i = 0; i < items.size(); ++i) {
        // Index is each entry's position in Tickets.
        EXPECT_EQ(items[i].Index, static_cast<int64_t>(i));
        // The stored record itself, not a copy.
        EXPECT_EQ(items[i].Value, store.read([&](const store::UserData& d) { return d.Tickets[i]; }));
    }
    // A consumer that stopped after the first item leaves the lock free: a change goes through.
    EXPECT_TRUE(store.mutate([](store::UserData& d) { d.Period = 1; }).changed);
}

TEST_F(StoreTest, ConcurrentReadersAndWriters) {
    std::atomic<bool> stop{false};
    // One writer adds 200 push accounts at one address and keeps only the newest 20, while the
    // main thread queries without pause. At the end exactly 20 tokens remain under the address.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            (void)store.mutate([&](store::UserData& d) {
                d.Tickets.push_back(account("W", "addr", "mobileauth", std::to_string(i)));
                // erase takes a position here; dropping position 0 removes the oldest account.
                if (d.Tickets.size() > 20) d.Tickets.erase(0);
            });
        }
        stop = true;
    });
    // seen only keeps the query results in use; its value is never checked.
    size_t seen = 0;
    while (!stop) seen += store.MapMobileAuthAccount().size() + store.Iter().size();
    writer.join();
    EXPECT_EQ(store.MapMobileAuthAccount().at("addr").size(), 20U);
    (void)seen;
}

// One table row: the accounts to store, and the expected MapMobileAuthAccount (push) and
// MapTokenUIDsAccount (holders) results, both mapping an address to its token ids in insertion
// order.
struct QueryCase {
    const char* name;
    std::vector<std::shared_ptr<OtpURL>> accounts;
    store::TokenMap push;
    store::TokenMap holders;
};

TEST(Queries, ByServerAddress) {
    // From the rows: an address appears in push only if an account there has the type mobileauth
    // exactly, and then the token of each account at that address is listed, empty ones included.
    // Holders lists the non-empty tokens of accounts of any type that have an address. Addresses
    // are compared as raw strings, with no case folding or slash trimming.
    const QueryCase cases[] = {
        {"none", {}, {}, {}},
        {"two push accounts share one key",
         {account("a", "s1", "mobileauth", "t1"), account("b", "s1", "mobileauth", "t2")},
         {{"s1", {"t1", "t2"}}},
         {{"s1", {"t1", "t2"}}}},
        {"push and code account at one address",
         {account("a", "s1", "mobileotp", "t0"), account("b", "s1", "mobileauth", "t1")},
         {{"s1", {"t0", "t1"}}},
         {{"s1", {"t0", "t1"}}}},
        {"code account with a token only in holders", {account("a", "s2", "mobileotp", "t9")}, {}, {{"s2", {"t9"}}}},
        {"push account without address gives no key", {account("a", "", "mobileauth", "t1")}, {}, {}},
        {"push account without token keeps an empty id", {account("a", "s3", "mobileauth", "")}, {{"s3", {""}}}, {}},
        {"token without address is absent", {account("a", "", "mobileotp", "t1")}, {}, {}},
        {"trailing slash and case make other keys",
         {account("a", "https://x", "mobileauth", "1"), account("b", "https://x/", "mobileauth", "2"),
          account("c", "HTTPS://X", "mobileauth", "3")},
         {{"https://x", {"1"}}, {"https://x/", {"2"}}, {"HTTPS://X", {"3"}}},
         {{"https://x", {"1"}}, {"https://x/", {"2"}}, {"HTTPS://X", {"3"}}}},
        {"type must match exactly", {account("a", "s", "MobileAuth", "t")}, {}, {{"s", {"t"}}}},
        {"three at one address",
         {account("a", "s", "mobileauth", "1"), account("b", "s", "mobileauth", "2"),
          account("c", "s", "mobileauth", "3")},
         {{"s", {"1", "2", "3"}}},
         {{"s", {"1", "2", "3"}}}},
    };
    for (const auto& c : cases) {
        store::Service s;
        // Each row gets a fresh service, filled with one mutate per account.
        for (const auto& a : c.accounts) (void)s.mutate([&](store::UserData& d) { d.Tickets.push_back(a); });
        EXPECT_EQ(s.MapMobileAuthAccount(), c.push) << c.name;
        EXPECT_EQ(s.MapTokenUIDsAccount(), c.holders) << c.name;
    }
}

TEST(Queries, Helpers) {
    store::Service s;
    (void)s.mutate([&](store::UserData& d) { d.Tickets.push_back(account("a", "b", "mobileauth", "1")); });
    (void)s.mutate([&](store::UserData& d) { d.Tickets.push_back(account("b", "a", "mobileauth", "2")); });
    (void)s.mutate([&](store::UserData& d) { d.Tickets.push_back(account("c", "b", "mobileauth", "3")); });
    // Each push account's address in order, duplicates kept.
    EXPECT_EQ(s.sliceMobileauthAddress(), (std::vector<std::string>{"b", "a", "b"}));
    // Tokens of the accounts at one address; an unknown address gives an empty list.
    EXPECT_EQ(s.sliceTokenUID("b"), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(s.sliceTokenUID("zzz").empty());
    // Duplicates and the addresses in the second list are dropped, and the rest comes back in
    // ascending order: {c,b,a,b} minus {b} gives {a,c}.
    EXPECT_EQ(store::uniqueAddresses({"c", "b", "a", "b"}, {"b"}), (std::vector<std::string>{"a", "c"}));
}

}  // namespace

// ---- the lock and the wipe forget ----

class LockTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        saved.SetMachineIDPaths(machine.machineID);
        // The PIN must take effect here, since the saves that fromFile reads back need it.
        ASSERT_FALSE(saved.setPin(global::SecretString(kPin)).has_value());
    }

    static std::shared_ptr<OtpURL> hotp(std::string issuer) {
        // Same record as account, typed hotp, so the counter tests work on counter-based accounts.
        auto u = account(std::move(issuer));
        u->Type = "hotp";
        return u;
    }
    // The file as the next unlock reads it.
    store::UserData fromFile() {
        auto text = folder.getData();
        EXPECT_TRUE(text.ok());
        // The outer result fails on a bad key or bad data, and the inner optional may be empty.
        // Both must be present here. Otherwise an empty UserData lets the test carry on after the
        // failed check.
        auto data = store::Service::decrypt(kPin, salt, *text, machine.machineID);
        EXPECT_TRUE(data.ok() && data->has_value());
        return data.ok() && data->has_value() ? std::move(**data) : store::UserData{};
    }
    // adopt installs the PIN and the data read from the file, as an unlock does.
    void unlock() { EXPECT_FALSE(saved.adopt(global::SecretString(kPin), fromFile()).has_value()); }
    // Two missing files make every key derivation, and so every save, fail until mendSaves.
    void failSaves() { saved.SetMachineIDPaths({machine.dir.file("none1"), machine.dir.file("none2")}); }
    void mendSaves() { saved.SetMachineIDPaths(machine.machineID); }

    static constexpr const char* kPin = "2468";
    // Unlike the base fixture's store, this service gets the app folder at construction; its
    // mutate results carry the save errors.
    store::Service saved{store::AppFolder(machine.configHome)};
};

TEST_F(LockTest, ForgetsAccountsAndPinAndSavesNothingWhileLocked) {
    auto held = account("Held");
    held->AT.Authkey = "authkey-of-held";
    ASSERT_FALSE(saved
                     .mutate([&](store::UserData& d) {
                         d.Tickets.push_back(held);
                         d.Tickets.push_back(account("Other", "https://a.example", "mobileotp", "T2"));
                     })
                     .error.has_value());
    const std::string before = ReadFile(machine.dataFile());

    // After lockAway the service holds no accounts and no PIN, and the secrets of records shared
    // with it are cleared in place.
    saved.lockAway();
    EXPECT_TRUE(saved.lockedAway());
    EXPECT_EQ(saved.size(), 0U);
    EXPECT_FALSE(saved.hasPin());
    // A record still held elsewhere (a dialog, a task) has lost its secrets too.
    EXPECT_TRUE(held->RawSecret.empty());
    EXPECT_TRUE(held->AT.Authkey.empty());

    // A late change: dropped, or kept for after the unlock; never a save of the empty list.
    bool ran = false;
    // While locked, mutate reports locked and does not run the callback at all.
    const store::Change dropped = saved.mutate([&](store::UserData&) { ran = true; });
    EXPECT_TRUE(dropped.locked);
    EXPECT_FALSE(dropped.changed);
    EXPECT_FALSE(ran);
    // mutateOrKeep keeps the callback for later instead. The callback returns true when it changed
    // something; here it removes the account with token T2.
    const store::Change kept = saved.mutateOrKeep([](store::UserData& d) {
        for (size_t i = 0; i < d.Tickets.size(); ++i)
            if (d.Tickets[i]->AT.TokenUID == "T2") {
                d.Tickets.erase(i);
                return true;
            }
        return false;
    });
    EXPECT_TRUE(kept.locked);
    // Neither call touched the file while locked.
    EXPECT_EQ(ReadFile(machine.dataFile()), before);

    // The unlock reads the file; the kept withdrawal runs on it and is saved.
    unlock();
    EXPECT_FALSE(saved.lockedAway());
    EXPECT_TRUE(saved.pinIs(kPin));
    // The file after the unlock holds only Held, with its secret restored from the file.
    const store::UserData after = fromFile();
    ASSERT_EQ(after.Tickets.size(), 1U);
    EXPECT_EQ(after.Tickets[0]->Issuer, "Held");
    EXPECT_EQ(after.Tickets[0]->RawSecret, "JBFHX9CSUMMI2IFV");
    EXPECT_EQ(saved.size(), 1U);
}

TEST_F(LockTest, WipeForgetsRecordsAndPin) {
    auto held = account("Held");
    (void)saved.mutate([&](store::UserData& d) { d.Tickets.push_back(held); });
    // wipe clears the records, the PIN and the shared record's secret, and leaves the data file
    // reading as empty.
    ASSERT_FALSE(saved.wipe().has_value());
    EXPECT_EQ(saved.size(), 0U);
    EXPECT_FALSE(saved.hasPin());
    EXPECT_TRUE(held->RawSecret.empty());
    EXPECT_EQ(ReadFile(machine.dataFile()), "");
    // Nothing saves without a PIN; a new one saves the empty list.
    EXPECT_TRUE(saved.mutate([](store::UserData&) {}).error.has_value());
    EXPECT_FALSE(saved.setPin(global::SecretString("1357")).has_value());
}

// A counter advance or a period that could not be saved stays for the run, across the lock, and
// is written at the unlock (the PIN is in force again); when that save fails too, the next one
// that succeeds writes it, a quit's included: a used HOTP code never comes back.
TEST_F(LockTest, UnsavedCountersAndPeriodSurviveTheLock) {
    struct Case {
        const char* name;
        bool removeFirst;    // a removal whose save failed moves the account's position
        bool failsAtUnlock;  // the folder is still not writable at the unlock
    };
    // The three rounds share one service. Each round mends saves first and resets the list to two
    // fresh HOTP accounts, A then B, saved with Period 0.
    for (const Case& c : {Case{"same position", false, false}, Case{"moved by a failed removal", true, false},
                          Case{"still failing at the unlock", false, true}}) {
        SCOPED_TRACE(c.name);
        mendSaves();
        auto a = hotp("A");
        auto b = hotp("B");
        ASSERT_FALSE(saved
                         .mutate([&](store::UserData& d) {
                             while (!d.Tickets.empty()) d.Tickets.erase(0);
                             d.Period = 0;
                             d.Tickets.push_back(a);
                             d.Tickets.push_back(b);
                         })
                         .error.has_value());
        // From here every save fails, so the following changes live only in memory.
        failSaves();
        if (c.removeFirst) {
            EXPECT_TRUE(saved.mutate([](store::UserData& d) { d.Tickets.erase(0); }).error);
        }
        // The bump is made on B's own record. In the removal case B sits at position 0 in memory
        // but at 1 in the file, and the unlock must still credit the advance to B.
        EXPECT_TRUE(saved.mutate([&](store::UserData&) { ++b->Hotp.Counter; }).error);
        EXPECT_TRUE(saved.mutate([](store::UserData& d) { d.Period = 600; }).error);
        // unsaved reports changes held in memory that no save has written yet.
        EXPECT_TRUE(saved.unsaved());

        saved.lockAway();
        EXPECT_TRUE(saved.unsavedWhileLocked());
        EXPECT_FALSE(saved.saveUnsaved().has_value());  // nothing can be written without the PIN
        const store::UserData beforeUnlock = fromFile();
        // The file still holds the last good save, with Period 0.
        EXPECT_EQ(beforeUnlock.Period, 0);
        if (!c.failsAtUnlock) mendSaves();
        // adopt joins the file's data with the kept counter and period and saves at once; it
        // returns an error only in the case that still fails.
        const global::MaybeError atUnlock = saved.adopt(global::SecretString(kPin), beforeUnlock);
        EXPECT_EQ(atUnlock.has_value(), c.failsAtUnlock);
        EXPECT_FALSE(saved.unsavedWhileLocked());
        EXPECT_EQ(saved.unsaved(), c.failsAtUnlock);
        EXPECT_EQ(saved.Period(), 600);
        const auto counters = saved.read([](const store::UserData& d) {
            std::map<std::string, uint64_t> out;
            for (const auto& t : d.Tickets) out[t->Issuer] = t->Hotp.Counter;
            return out;
        });
        // A's counter comes from the file, and B keeps its unsaved advance even though the file
        // said 0.
        EXPECT_EQ(counters.at("A"), 0U);
        EXPECT_EQ(counters.at("B"), 1U);
        if (c.failsAtUnlock) {
            // That save failed, so the file still has the old period.
            EXPECT_EQ(fromFile().Period, 0);
            // The quit's retry, once the folder is writable again.
            mendSaves();
            EXPECT_FALSE(saved.saveUnsaved().has_value());
        }
        EXPECT_FALSE(saved.unsaved());
        const store::UserData file = fromFile();
        EXPECT_EQ(file.Period, 600);
        // Every counter on disk matches: only B advanced.
        for (const auto& t : file.Tickets) EXPECT_EQ(t->Hotp.Counter, t->Issuer == "B" ? 1U : 0U) << t->Issuer;
    }
}
