// Start-up cost of the program beside an empty Qt window, on the X display in $DISPLAY.
//
// The two are started alternately, each with a fresh configuration folder. A start is stopped
// (SIGSTOP) the moment the X server reports its first top-level window mapped, and the CPU
// time of all its threads (user + system, from schedstat, in nanoseconds) is read then. It is
// then let go until it has been idle for a while - its first paint done - and its resident
// memory is read. Printed: every pair, and the medians of the paired ratios (program / empty).
//
// Usage: measure PROGRAM EMPTY [PAIRS [EXTRA_PROCESSES]]
// STARTUP_CONFIG=folder: each start's configuration folder begins as a copy of this one.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double cpuMs = 0;
    double rssMb = 0;
    double wallMs = 0;
};

// CPU time of every thread of `pid` so far, in nanoseconds.
long long cpuNs(pid_t pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

double rssMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

std::string makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "startup-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return tmpl;
}

class Display {
public:
    Display() {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn)) {
            std::fprintf(stderr, "cannot open the display\n");
            std::exit(2);
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_conn);
    }
    ~Display() { xcb_disconnect(m_conn); }

    // Waits for a top-level window to be mapped; false after `timeout`.
    bool waitForMap(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(m_conn)) {
                const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                    !reinterpret_cast<xcb_map_notify_event_t*>(ev)->override_redirect;
                std::free(ev);
                if (mapped) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }
    void drain() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(m_conn)) std::free(ev);
    }

private:
    xcb_connection_t* m_conn;
};

Sample runOnce(Display& display, const std::string& exe) {
    const std::string config = makeTempDir();
    // A configuration to start from (STARTUP_CONFIG), for a start on another first page.
    if (const char* from = std::getenv("STARTUP_CONFIG"); from != nullptr && *from != '\0')
        std::filesystem::copy(from, config, std::filesystem::copy_options::recursive);
    display.drain();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Sample s;
    if (!display.waitForMap(std::chrono::seconds(30))) {
        std::fprintf(stderr, "%s: no window within 30 s\n", exe.c_str());
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::exit(3);
    }
    ::kill(pid, SIGSTOP);
    s.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    s.cpuMs = static_cast<double>(cpuNs(pid)) / 1e6;
    ::kill(pid, SIGCONT);
    // Idle for 300 ms: the first paint is done.
    long long last = cpuNs(pid);
    int quiet = 0;
    for (int i = 0; i < 200 && quiet < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long long now = cpuNs(pid);
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    s.rssMb = rssMb(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(config);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Idle processes that stand in for a desktop session's; they end with the bench.
std::vector<pid_t> startIdle(int count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const char* names[] = {"bash", "gsd-housekeepin", "pipewire", "evolution-alarm", "kworker"};
            ::prctl(PR_SET_NAME, names[i % 5]);
            for (;;) ::pause();
        }
        pids.push_back(pid);
    }
    return pids;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM EMPTY [PAIRS [EXTRA_PROCESSES]]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const std::string empty = argv[2];
    const int pairs = argc > 3 ? std::atoi(argv[3]) : 15;
    const int extra = argc > 4 ? std::atoi(argv[4]) : 0;
    const auto idle = startIdle(extra);
    Display display;

    // One warm-up start each, so that both find the libraries in the page cache.
    (void)runOnce(display, empty);
    (void)runOnce(display, program);

    std::vector<double> cpuRatios, rssRatios;
    std::vector<double> cpuP, cpuE, rssP, rssE;
    std::printf("pair  program cpu ms  rss MB  |  empty cpu ms  rss MB  |  cpu ratio  rss ratio\n");
    for (int i = 0; i < pairs; ++i) {
        Sample p, e;
        if (i % 2 == 0) {
            e = runOnce(display, empty);
            p = runOnce(display, program);
        } else {
            p = runOnce(display, program);
            e = runOnce(display, empty);
        }
        cpuRatios.push_back(p.cpuMs / e.cpuMs);
        rssRatios.push_back(p.rssMb / e.rssMb);
        cpuP.push_back(p.cpuMs);
        cpuE.push_back(e.cpuMs);
        rssP.push_back(p.rssMb);
        rssE.push_back(e.rssMb);
        std::printf("%4d  %14.1f  %6.1f  |  %12.1f  %6.1f  |  %9.3f  %9.3f\n", i + 1, p.cpuMs, p.rssMb, e.cpuMs,
                    e.rssMb, cpuRatios.back(), rssRatios.back());
    }
    size_t processes = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc"))
        processes += e.path().filename().string().find_first_not_of("0123456789") == std::string::npos ? 1 : 0;
    std::printf("extra idle processes: %d (processes on the machine: %zu)\n", extra, processes);
    std::printf("median program: %.1f ms CPU, %.1f MB; empty window: %.1f ms CPU, %.1f MB\n", median(cpuP),
                median(rssP), median(cpuE), median(rssE));
    std::printf("median of paired ratios: CPU %.3f (goal <= 1.10), memory %.3f (goal <= 1.05)\n", median(cpuRatios),
                median(rssRatios));
    for (pid_t pid : idle) ::kill(pid, SIGKILL);
    for (pid_t pid : idle) ::waitpid(pid, nullptr, 0);
    return 0;
}
