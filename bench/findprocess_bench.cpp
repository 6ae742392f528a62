// The single-instance scan over a made-up process table: its cost per process should not
// depend on the processes that are not ours, so the time per listed process stays flat
// from 100 to 1,000 processes.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "global/findprocess.h"
#include "support/temp_dir.h"

namespace {

const std::string kName = "corvane-2fa-desktop";

void write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Ordinary desktop processes, a few with names of 15 characters (cut by the kernel), and
// two instances of ours.
void plant(const testsupport::TempDir& proc, int count) {
    static const char* kNames[] = {
        "bash",           "systemd",         "pipewire",        "Xorg",       "gnome-shell", "kworker/0:1",
        "gsd-media-keys", "gnome-software-", "evolution-sourc", "firefox-esr"};
    for (int pid = 100; pid < 100 + count; ++pid) {
        const bool ours = pid == 150 || pid == 170;
        const std::string name = ours ? kName.substr(0, 15) : kNames[pid % 10];
        const std::string dir = proc.file(std::to_string(pid));
        std::filesystem::create_directories(dir);
        write(dir + "/comm", name + "\n");
        std::string status = "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" + std::to_string(pid) +
                             "\nNgid:\t0\nPid:\t" + std::to_string(pid) + "\nPPid:\t1\nTracerPid:\t0\nUid:\t" +
                             std::to_string(!ours && pid % 3 == 0 ? 1000 : 0) + "\t0\t0\t0\nGid:\t0\t0\t0\t0\n";
        for (int line = 0; line < 45; ++line) status += "Field" + std::to_string(line) + ":\t0 kB\n";
        write(dir + "/status", status);
        const std::string exe = ours ? "/usr/bin/" + kName : "/usr/lib/" + name + "/" + name;
        write(dir + "/cmdline", exe + std::string(1, '\0') + "--some-option" + std::string(1, '\0'));
    }
}

void BM_InstanceScan(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    testsupport::TempDir proc;
    plant(proc, count);
    global::ProcessScan scan;
    scan.procRoot = proc.path();
    scan.ownExe = "/usr/bin/" + kName;
    scan.ownPid = 1;
    size_t found = 0;
    for (auto _ : state) {
        found = global::instancesOf(0, scan).size();
        benchmark::DoNotOptimize(found);
    }
    if (found != 2) state.SkipWithError("the scan did not find the two planted instances");
    state.SetItemsProcessed(state.iterations() * count);  // items/s: listed processes per second
    state.SetComplexityN(count);
}
BENCHMARK(BM_InstanceScan)->Arg(100)->Arg(1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

// The whole check as a start makes it, login look-up included: by the lock slots in a runtime
// folder (taken and let go each time), and by the fall-back scan of this machine's process table.
void BM_FindOtherInstancesBySlots(benchmark::State& state) {
    testsupport::TempDir runtime;
    for (auto _ : state) {
        auto found = global::FindOtherInstances({runtime.path(), {}});
        if (found.scanned || found.count != 0) state.SkipWithError("the slots were not used");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindOtherInstancesBySlots)->Unit(benchmark::kMicrosecond);

void BM_FindOtherInstancesByScanHere(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(global::FindOtherInstances({std::string(), {}}));
}
BENCHMARK(BM_FindOtherInstancesByScanHere)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
