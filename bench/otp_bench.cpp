// Cost of one card code, the work the once-a-second list refresh does per visible card.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "store/otpcodes.h"
#include "store/store.h"

namespace {

// Builds a 6-digit TOTP account with a 30-second period from the given algorithm and secret,
// leaving the other fields at their defaults.
parseurl::OtpURL account(const char* algorithm, const char* secret) {
    parseurl::OtpURL u;
    u.Type = "totp";
    u.RawSecret = secret;
    u.Algorithm = algorithm;
    u.Digits = 6;
    u.Totp.Period = 30;
    return u;
}

constexpr const char* kSecret20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr const char* kSecret64 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA";

void totp(benchmark::State& state, const char* algorithm) {
    const auto url = account(algorithm, kSecret20);
    int64_t now = 1700000000;
    for (auto _ : state) {
        // The time moves on by one second each iteration, so successive codes are asked for
        // successive seconds rather than one repeated moment.
        auto code = store::TotpCode(url, now++);
        benchmark::DoNotOptimize(code);
    }
    // Reported as a rate, so codes/s is the iteration count divided by the measured time.
    state.counters["codes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TotpSHA1(benchmark::State& state) { totp(state, "SHA1"); }
void BM_TotpSHA256(benchmark::State& state) { totp(state, "SHA256"); }
void BM_TotpSHA512(benchmark::State& state) { totp(state, "SHA512"); }
BENCHMARK(BM_TotpSHA1);
BENCHMARK(BM_TotpSHA256);
BENCHMARK(BM_TotpSHA512);

// One refresh of a list of N cards through the store, as the main page does it.
void BM_RefreshList(benchmark::State& state) {
    store::Service service;
    const char* algorithms[] = {"SHA1", "SHA256", "SHA512"};
    for (int64_t i = 0; i < state.range(0); ++i)
        (void)service.mutate([&](store::UserData& d) {
            // Algorithms cycle by index: 10 cards give four SHA1, three SHA256 and three SHA512.
            d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(account(algorithms[i % 3], kSecret64)));
        });
    int64_t now = 1700000000;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            // Each card is read in its own store read, as one card per call, so the per-read cost
            // is counted N times per tick.
            auto code = service.read([&](const store::UserData& d) {
                return store::updateOtpCode(*d.Tickets[static_cast<size_t>(i)], false, now);
            });
            benchmark::DoNotOptimize(code);
        }
        // One refresh per iteration, a second apart, like the once-a-second tick.
        ++now;
    }
    // Every card code counts, so 100 cards over 50 iterations add 5,000 codes.
    state.counters["codes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefreshList)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
