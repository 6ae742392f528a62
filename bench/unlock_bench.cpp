// Unlocking cost: DecryptData of a 100-account file against the two key derivations alone.
// Everything but the derivations should be negligible (ratio close to 1).
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "store/crypto.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

// The PIN that both writes the fixture's file and unlocks it in every benchmark; if they differed,
// the decrypting benchmarks would skip with an error.
constexpr std::string_view kPin = "482913";

// Built once and shared: the fake machine, the machine ID read from it, and the encrypted text of
// a store holding 100 accounts.
struct Fixture {
    testsupport::FakeMachine machine;
    std::string machineID;
    std::string fileText;

    Fixture() {
        store::Service s;
        s.SetMachineIDPaths(machine.machineID);
        (void)s.mutate([&](store::UserData& d) { d.Period = 120; });
        // Every third account is HOTP (i = 0, 3, …, 99, so 34 of the 100), and the counter grows
        // with i, so account 99 has counter 99000.
        for (int i = 0; i < 100; ++i) {
            auto u = std::make_shared<parseurl::OtpURL>();
            u->Type = i % 3 == 0 ? "hotp" : "totp";
            u->Issuer = "Issuer & Co " + std::to_string(i);
            u->Account = "user" + std::to_string(i) + "@example.com";
            u->RawSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
            u->Algorithm = "SHA256";
            u->Digits = 6;
            u->Totp.Period = 30;
            u->Hotp.Counter = static_cast<uint64_t>(i) * 1000;
            // Each record also carries an AT block with its own secret text, so the encrypted file
            // holds those fields too.
            u->AT = {"https://auth.example.com/api", global::SecretText("authkey-" + std::to_string(i)), "mobileauth",
                     "0f8fad5b-d9cb-469f-a165-70867728950e"};
            u->PAT.State = 1;
            (void)s.mutate([&](store::UserData& d) { d.Tickets.push_back(std::move(u)); });
        }
        // Both results are dereferenced directly, so the fixture requires that encryption and the
        // machine-ID read succeed; the ID is read here once, keeping the file read out of the
        // key-derivation timing.
        fileText = *s.EncryptData(kPin, store::kApplicationSalt);
        machineID = *store::systemID(machine.machineID);
    }
};

// A function-local static is built on its first call, so the 100-account setup is paid once and
// never inside a timed loop.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The denominator of both ratios that main prints: pinHash with the same PIN, machine ID and salt
// that the unlock uses.
void BM_KeyDerivationOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(store::pinHash(kPin, f.machineID, store::kApplicationSalt));
}
BENCHMARK(BM_KeyDerivationOnly)->Unit(benchmark::kMillisecond);

// Each iteration constructs a fresh service, so no state from the previous decrypt carries over,
// and that construction is timed along with the decrypt.
void BM_DecryptData100Accounts(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        store::Service s;
        s.SetMachineIDPaths(f.machine.machineID);
        auto err = s.DecryptData(kPin, store::kApplicationSalt, f.fileText);
        // A decrypt that reports no error but does not come back with all 100 accounts still
        // counts as a failure.
        if (err || s.size() != 100) state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(s.snapshot());
    }
    state.counters["file_bytes"] = static_cast<double>(f.fileText.size());
}
BENCHMARK(BM_DecryptData100Accounts)->Unit(benchmark::kMillisecond);

// The automatic lock (the accounts and the PIN cleared and dropped) and the unlock that follows
// (the file decrypted and adopted): the lock must add nothing measurable to the unlock.
void BM_LockThenUnlock100Accounts(benchmark::State& state) {
    // One service is reused, so each lockAway clears what the previous iteration's adopt
    // installed.
    auto& f = fixture();
    store::Service s;
    s.SetMachineIDPaths(f.machine.machineID);
    for (auto _ : state) {
        s.lockAway();
        auto data = store::Service::decrypt(kPin, store::kApplicationSalt, f.fileText, f.machine.machineID);
        // decrypt returns a nested result (an outer error, an inner optional for the data), and
        // both must hold.
        if (!data || !data->has_value()) state.SkipWithError("decryption failed");
        (void)s.adopt(global::SecretString(kPin), std::move(*data));
        if (s.size() != 100) state.SkipWithError("the accounts did not come back");
    }
}
BENCHMARK(BM_LockThenUnlock100Accounts)->Unit(benchmark::kMillisecond);

// The lock alone: 100 records cleared and dropped, and the PIN.
void BM_LockOnly100Accounts(benchmark::State& state) {
    auto& f = fixture();
    // Decrypted once, outside the loop; each iteration adopts a copy of it.
    auto data = store::Service::decrypt(kPin, store::kApplicationSalt, f.fileText, f.machine.machineID);
    if (!data || !data->has_value()) {
        state.SkipWithError("decryption failed");
        return;
    }
    store::Service s;
    for (auto _ : state) {
        // The deep copy and the adopt run with the timer paused, so only lockAway is measured;
        // copying each OtpURL keeps the decrypted original intact for the next iteration.
        state.PauseTiming();
        store::UserData copy;
        for (const auto& u : (*data)->Tickets) copy.Tickets.push_back(std::make_shared<parseurl::OtpURL>(*u));
        (void)s.adopt(global::SecretString(kPin), std::move(copy));
        state.ResumeTiming();
        s.lockAway();
    }
}
// Reported in microseconds, unlike the other three, so its figures are not on the same scale.
BENCHMARK(BM_LockOnly100Accounts)->Unit(benchmark::kMicrosecond);

// Console output plus the ratio of the two medians-by-mean, printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints as the console reporter does, then records the adjusted CPU time by benchmark name,
    // only for runs without an error that ran at least once.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred && r.iterations > 0) cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    // Keyed by benchmark name; a later run with the same name overwrites the earlier one.
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto kdf = reporter.cpu.find("BM_KeyDerivationOnly");
    const auto unlock = reporter.cpu.find("BM_DecryptData100Accounts");
    const auto cycle = reporter.cpu.find("BM_LockThenUnlock100Accounts");
    // A ratio is printed only when both times exist and the derivation time is above zero; for
    // example, a 200 ms derivation and a 204 ms unlock print 1.0200, under the goal.
    if (kdf != reporter.cpu.end() && unlock != reporter.cpu.end() && kdf->second > 0)
        std::printf("unlock / key derivation ratio: %.4f (goal < 1.05)\n", unlock->second / kdf->second);
    if (kdf != reporter.cpu.end() && cycle != reporter.cpu.end() && kdf->second > 0)
        std::printf("lock + unlock / key derivation ratio: %.4f (goal < 1.05)\n", cycle->second / kdf->second);
    benchmark::Shutdown();
    return 0;
}
