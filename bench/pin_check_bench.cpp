// What one PIN check costs: the two key derivations plus decrypting an account file. The PIN
// page runs it on a worker thread all the same, so a slow or busy machine never stalls the window.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "store/crypto.h"
#include "store/store.h"

namespace {

store::MachineIDPaths machineId() {
    static const std::string path = [] {
        std::string p = "/tmp/corvane-bench-machine-id";
        std::ofstream(p) << "0123456789abcdef0123456789abcdef\n";
        return p;
    }();
    return {path, path};
}

void BM_PinCheck(benchmark::State& state) {
    store::Service vault;
    vault.SetMachineIDPaths(machineId());
    for (int i = 0; i < state.range(0); ++i) {
        auto account = std::make_shared<parseurl::OtpURL>();
        account->Type = "totp";
        account->Issuer = "Issuer";
        account->Account = "user" + std::to_string(i);
        account->RawSecret = "JBSWY3DPEHPK3PXP";
        (void)vault.mutate([&](store::UserData& d) { d.Tickets.push_back(account); });
    }
    const std::string file = vault.EncryptData("123456", store::kApplicationSalt).value();
    store::Service check;
    check.SetMachineIDPaths(machineId());
    for (auto _ : state) {
        auto error = check.DecryptData("123456", store::kApplicationSalt, file);
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(BM_PinCheck)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_WrongPin(benchmark::State& state) {
    store::Service vault;
    vault.SetMachineIDPaths(machineId());
    const std::string file = vault.EncryptData("123456", store::kApplicationSalt).value();
    for (auto _ : state) {
        auto error = vault.DecryptData("654321", store::kApplicationSalt, file);
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(BM_WrongPin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
