// Cost of push polling: the main page shown offscreen while 1, 10 or 50 push servers are
// polled on loopback, over plain HTTP and over TLS, at the real pace (one poll per server,
// then a 3-second pause). The servers run in a child process (this program started again
// with --serve), so only the program's own CPU is counted.
//
// - BM_PushIdle/<servers>/<tls>: cpu_share_pct is the process CPU time over the wall time of
//   the measurement (the main page's own refresh included); cpu_us_per_cycle is that CPU time
//   per poll cycle acted on; cycles is how many cycles ran; connections is how many TCP
//   connections the servers accepted (one per server when connections are kept between cycles).
// - BM_MainPageIdle: the same main page without push accounts.
// - BM_BareWindowIdle: a bare 320 x 480 Qt window in the same event loop, for comparison.
//
// The measurement lasts CORVANE_BENCH_SECONDS seconds (default 30) per case.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "app/push/push.h"
#include "app/service.h"
#include "app/kit/window.h"
#include "support/auth_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

std::string g_self;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int benchSeconds() {
    const QByteArray v = qgetenv("CORVANE_BENCH_SECONDS");
    const int s = v.isEmpty() ? 30 : v.toInt();
    return s > 0 ? s : 30;
}

// ---- the server side, in the child ----

int serve(int count, bool tls, const std::string& out) {
    std::vector<std::unique_ptr<testsupport::AuthServer>> servers;
    std::ofstream list(out + ".tmp");
    std::ofstream bundle(out + ".pem");
    const auto scheme = tls ? testsupport::AuthServer::Scheme::https : testsupport::AuthServer::Scheme::http;
    for (int i = 0; i < count; ++i) {
        servers.push_back(std::make_unique<testsupport::AuthServer>(
            scheme, testsupport::AuthServer::KeepAlive{1'000'000, std::chrono::seconds(60)}));
        servers.back()->SetReply("/updateTokens", testsupport::Reply::Json(200, R"({"availableTokens":[]})"));
        list << servers.back()->Address() << '\n';
        if (tls) bundle << std::ifstream(servers.back()->CertificateFile()).rdbuf();
    }
    list.close();
    bundle.close();
    std::rename((out + ".tmp").c_str(), out.c_str());
    // Runs until the parent ends it; on the way out, how many connections carried polls.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    size_t connections = 0;
    for (const auto& s : servers) {
        std::set<int> ports;
        for (const auto& r : s->Requests()) ports.insert(r.RemotePort);
        connections += ports.size();
    }
    std::ofstream(out + ".connections") << connections << '\n';
    return 0;
}

struct ServerProcess {
    pid_t pid = -1;
    std::string file;
    std::vector<std::string> addresses;

    ServerProcess(int count, bool tls, const std::string& dir) : file(dir + "/servers") {
        std::string n = std::to_string(count);
        std::string mode = tls ? "https" : "http";
        std::vector<char*> argv{g_self.data(), const_cast<char*>("--serve"), n.data(), mode.data(), file.data(),
                                nullptr};
        if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) std::abort();
        for (int i = 0; i < 6000 && access(file.c_str(), R_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) addresses.push_back(line);
    }
    // Ends the servers; the number of connections they accepted.
    size_t stop() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        size_t n = 0;
        std::ifstream(file + ".connections") >> n;
        return n;
    }
};

// ---- the program side ----

std::shared_ptr<parseurl::OtpURL> pushAccount(const std::string& address, int i) {
    auto u = std::make_shared<parseurl::OtpURL>();
    u->Type = "totp";
    u->Issuer = "Server " + std::to_string(i);
    u->Account = "user" + std::to_string(i);
    u->RawSecret = "JBSWY3DPEHPK3PXP";
    u->Algorithm = "SHA1";
    u->Digits = 6;
    u->Totp.Period = 30;
    u->AT = {address, "authkey", "mobileauth", "token-" + std::to_string(i)};
    u->PAT.State = parseurl::AuthStatePushNew;
    return u;
}

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Runs the event loop for the measurement and reports the CPU share.
double measure(int seconds) {
    const double start = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return (processCpuSeconds() - start) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

void BM_PushIdle(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool tls = state.range(1) != 0;
    testsupport::TempDir dir;
    ServerProcess servers(count, tls, dir.file(""));
    if (static_cast<int>(servers.addresses.size()) != count) {
        state.SkipWithError("the servers did not start");
        return;
    }
    auto service = std::make_unique<app::Service>(dir.file("config"));
    (void)service->store().mutate([&](store::UserData& d) {
        d.Period = 3600;  // no lock during a measurement
        for (int i = 0; i < count; ++i) d.Tickets.push_back(pushAccount(servers.addresses[i], i));
        return false;
    });
    if (service->New(false)) std::abort();
    app::PushFlow& push = service->push();
    if (tls) push.UTC.Client.CAFile = servers.file + ".pem";
    int cycles = 0;
    QObject::connect(&push, &app::PushFlow::cycleDone, &push, [&cycles] { ++cycles; });
    service->mainPage(service->window());
    settle();
    double share = 0;
    double cpu = 0;
    for (auto _ : state) {
        // The main page started the chains; the first cycles open the connections. Measure the
        // steady state after them.
        QEventLoop warm;
        QTimer::singleShot(4000, &warm, &QEventLoop::quit);
        warm.exec();
        cycles = 0;
        const double before = processCpuSeconds();
        share = measure(benchSeconds());
        cpu = processCpuSeconds() - before;
    }
    push.stopPolling();
    state.counters["cpu_share_pct"] = share * 100.0;
    state.counters["cycles"] = cycles;
    state.counters["cpu_us_per_cycle"] = cycles > 0 ? cpu / cycles * 1e6 : 0;
    state.counters["connections"] = static_cast<double>(servers.stop());
}
BENCHMARK(BM_PushIdle)
    ->ArgsProduct({{1, 10, 50}, {0, 1}})
    ->ArgNames({"servers", "tls"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_MainPageIdle(benchmark::State& state) {
    testsupport::TempDir dir;
    auto service = std::make_unique<app::Service>(dir.file("config"));
    auto u = pushAccount("", 0);
    u->AT.TypeAccount = "mobileotp";
    (void)service->store().mutate([&](store::UserData& d) {
        d.Period = 3600;
        d.Tickets.push_back(u);
        return false;
    });
    if (service->New(false)) std::abort();
    service->mainPage(service->window());
    settle();
    double share = 0;
    for (auto _ : state) share = measure(benchSeconds());
    state.counters["cpu_share_pct"] = share * 100.0;
}
BENCHMARK(BM_MainPageIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareWindowIdle(benchmark::State& state) {
    QWidget bare;
    bare.setFixedSize(320, 480);
    bare.show();
    settle();
    double share = 0;
    for (auto _ : state) share = measure(benchSeconds());
    state.counters["cpu_share_pct"] = share * 100.0;
}
BENCHMARK(BM_BareWindowIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (argc == 5 && std::string(argv[1]) == "--serve")
        return serve(std::stoi(argv[2]), std::string(argv[3]) == "https", argv[4]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (auto error = client::http::LoadLibrary()) {
        std::fprintf(stderr, "%s\n", error->message().c_str());
        return 1;
    }
    int qtArgc = 1;
    char name[] = "push_bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
