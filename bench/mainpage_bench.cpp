// Cost of keeping the main page up to date, offscreen, with 50 and 1,000 accounts.
//
// - BM_TickSteady: one refresh tick when no code changed (29 of every 30 seconds).
// - BM_TickStepChange: one tick at a step boundary, where every visible code changes and is repainted.
// - BM_IdleMinute: sixty ticks with the clock one second further each time, as a minute of idle display;
//   cpu_share_pct is the process CPU time of that minute over 60 s.
// - BM_IdleRealTimers: the page's own timers (refresh and lock countdown) running in the event loop,
//   compressed 100 times: 10 ms ticks, the page's clock running 100 times as fast. cpu_share_pct is
//   the process CPU time over 100 x the wall time, so it stands for the same display in real time.
// - BM_BareWindowIdle: a bare 320 x 480 Qt window in the same event loop, uncompressed, for comparison.
// - BM_ScrollStep / BM_ScrollPage: one wheel step or one page of the 1,000-account list, painted.
// Every case processes the posted events after its work, so the repaint it caused is counted.
#include <time.h>

#include <chrono>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QScrollBar>

#include "app/accounts/listotp.h"
#include "app/service.h"
#include "app/kit/window.h"
#include "support/temp_dir.h"

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::shared_ptr<parseurl::OtpURL> account(int i) {
    auto u = std::make_shared<parseurl::OtpURL>();
    u->Type = i % 5 == 4 ? "hotp" : "totp";
    u->Issuer = "Issuer " + std::to_string(i);
    u->Account = "user" + std::to_string(i) + "@example.com";
    u->RawSecret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    u->Algorithm = i % 3 == 0 ? "SHA256" : "SHA1";
    u->Digits = 6;
    u->Totp.Period = 30;
    u->AT.TypeAccount = i % 7 == 6 ? "mobileauth" : "mobileotp";
    u->AT.Address = "https://auth.example.com";
    return u;
}

// A main page with `count` accounts in its own window, shown offscreen.
struct Page {
    testsupport::TempDir dir;
    std::unique_ptr<app::Service> service;
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1'700'000'001);
    app::AccountList* list = nullptr;

    Page(int count, std::chrono::milliseconds tick, std::function<std::chrono::system_clock::time_point()> clock = {}) {
        service = std::make_unique<app::Service>(dir.file("config"));
        service->clock.tick = tick;
        auto t = now;
        service->clock.now =
            clock ? std::move(clock) : [t] { return std::chrono::system_clock::time_point(std::chrono::seconds(*t)); };
        (void)service->store().mutate([&](store::UserData& d) { d.Period = 3600; });  // no lock during a measurement
        for (int i = 0; i < count; ++i)
            (void)service->store().mutate([&](store::UserData& d) { d.Tickets.push_back(account(i)); });
        if (service->New(false)) std::abort();
        service->mainPage(service->window());
        list = service->window()->content()->findChild<app::AccountList*>();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // One tick of the list's refresh, and the repaint it caused.
    void tick() const {
        list->Refresh();
        QCoreApplication::processEvents();
    }
};

// The pages the cases share; they go before the application object does.
std::map<int, std::unique_ptr<Page>>& sharedPages() {
    static std::map<int, std::unique_ptr<Page>> pages;
    return pages;
}

Page& page(int count) {
    auto& p = sharedPages()[count];
    if (!p) p = std::make_unique<Page>(count, std::chrono::hours(1));
    return *p;
}

void BM_TickSteady(benchmark::State& state) {
    Page& p = page(static_cast<int>(state.range(0)));
    for (auto _ : state) p.tick();
    state.counters["visible_cards"] = static_cast<double>(p.list->visibleCards().size());
}
BENCHMARK(BM_TickSteady)->Arg(50)->Arg(1000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_TickStepChange(benchmark::State& state) {
    Page& p = page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        *p.now += 30;
        p.tick();
    }
}
BENCHMARK(BM_TickStepChange)->Arg(50)->Arg(1000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_IdleMinute(benchmark::State& state) {
    Page& p = page(static_cast<int>(state.range(0)));
    const double start = processCpuSeconds();
    for (auto _ : state)
        for (int s = 0; s < 60; ++s) {
            *p.now += 1;
            p.tick();
        }
    const double perMinute = (processCpuSeconds() - start) / static_cast<double>(state.iterations());
    state.counters["cpu_share_pct"] = perMinute / 60.0 * 100.0;
}
BENCHMARK(BM_IdleMinute)->Arg(50)->Arg(1000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

constexpr int kCompression = 100;
constexpr int kWallMs = 3000;

void BM_IdleRealTimers(benchmark::State& state) {
    const auto origin = std::chrono::system_clock::now();
    const auto steadyOrigin = std::chrono::steady_clock::now();
    auto fast = [origin, steadyOrigin] {
        return origin + (std::chrono::steady_clock::now() - steadyOrigin) * kCompression;
    };
    Page p(static_cast<int>(state.range(0)), std::chrono::milliseconds(1000 / kCompression), fast);
    double share = 0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(kWallMs, &loop, &QEventLoop::quit);
        loop.exec();
        share = (processCpuSeconds() - start) / (wall.elapsed() / 1000.0 * kCompression) * 100.0;
    }
    state.counters["cpu_share_pct"] = share;
    state.counters["display_s"] = kWallMs / 1000.0 * kCompression;
}
BENCHMARK(BM_IdleRealTimers)->Arg(50)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareWindowIdle(benchmark::State& state) {
    QWidget bare;
    bare.setFixedSize(320, 480);
    bare.show();
    Page::settle();
    double share = 0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(kWallMs, &loop, &QEventLoop::quit);
        loop.exec();
        share = (processCpuSeconds() - start) / (wall.elapsed() / 1000.0) * 100.0;
    }
    state.counters["cpu_share_pct"] = share;
}
BENCHMARK(BM_BareWindowIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

void scroll(benchmark::State& state, bool byPage) {
    Page& p = page(1000);
    QScrollBar* bar = p.list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    Page::settle();
    int direction = 1;
    int steps = 0;
    for (auto _ : state) {
        bar->setValue(bar->value() + direction * (byPage ? bar->pageStep() : bar->singleStep()));
        QCoreApplication::processEvents();
        if (++steps % 200 == 0) direction = -direction;
    }
}
void BM_ScrollStep(benchmark::State& state) { scroll(state, false); }
void BM_ScrollPage(benchmark::State& state) { scroll(state, true); }
BENCHMARK(BM_ScrollStep)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPage)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "mainpage_bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sharedPages().clear();
    return 0;
}
