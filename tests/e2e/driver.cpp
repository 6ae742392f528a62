#include "driver.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>
#include <thread>

#include "store/crypto.h"
#include "support/temp_dir.h"

extern char** environ;

namespace e2e {
namespace {

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

}  // namespace

// XDG_RUNTIME_DIR for the programs: one 0700 folder for the whole run.
const std::string& RuntimeDir() {
    static testsupport::TempDir dir;
    static const bool made = (::chmod(dir.path().c_str(), 0700) == 0);
    (void)made;
    return dir.path();
}

namespace {

// The screen as raw RGB bytes, with its size.
struct Screen {
    int width = 0;
    int height = 0;
    std::string rgb;
    [[nodiscard]] bool white(int x, int y) const {
        const auto at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return at + 2 < rgb.size() && rgb.compare(at, 3, "\xff\xff\xff") == 0;
    }
};

std::string mutterScreenFile();

Screen grabScreen() {
    Screen screen;
    std::tie(screen.width, screen.height) = ScreenSize();
    if (Mutter()) {
        const std::string file = mutterScreenFile();
        if (file.empty()) return {};
        screen.rgb = Shell("convert " + Quote(file) + " -depth 8 rgb:- 2>/dev/null");
    } else {
        screen.rgb = Shell("/usr/bin/import -window root -depth 8 rgb:- 2>/dev/null");
    }
    if (screen.rgb.size() != static_cast<size_t>(screen.width) * static_cast<size_t>(screen.height) * 3) screen = {};
    return screen;
}

// Qt's own window frame on weston: 3 pixels left, right and below, a 30-pixel title bar on top,
// white while the window is active (as the pages' background).
constexpr int kFrameSide = 3;
constexpr int kFrameTop = 30;

// The content's top-left corner of the window whose frame is `width` + 6 pixels wide: the
// first row whose white run has exactly that length, and the top of that column.
std::optional<std::pair<int, int>> findFrame(const Screen& screen, int width) {
    const int outer = width + 2 * kFrameSide;
    for (int y = 32; y < screen.height; ++y) {
        int run = 0;
        for (int x = 0; x <= screen.width; ++x) {
            if (x < screen.width && screen.white(x, y)) {
                ++run;
                continue;
            }
            if (run == outer) {
                const int left = x - outer;
                int top = y;
                while (top > 0 && screen.white(left + outer / 2, top - 1)) --top;
                return std::make_pair(left + kFrameSide, top + kFrameTop);
            }
            run = 0;
        }
    }
    return std::nullopt;
}

// The program whose window wl-clipboard's tools take the keyboard focus from. weston hands the
// keyboard back when a tool ends, but that brings the window no input serial (Qt keeps those of
// input events only), and its next clipboard change must carry one newer than the tool's; so the
// window gets the input a user's next step would give it: a right click on its title bar (a
// left one would start a move; clicks on Qt's own title bar reach no widget) and Shift.
App* g_focusHolder = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void giveFocusBack() {
    if (g_focusHolder == nullptr || g_focusHolder->Pid() <= 0 || ::kill(g_focusHolder->Pid(), 0) != 0) return;
    const auto [left, top] = g_focusHolder->Origin();
    PointAt(left + 40, top - 15, "click 3 key shift");
}

// Runs a wl-clipboard tool, then hands the focus back.
std::string withClipboardTool(const std::string& command, int* status) {
    std::string out = Shell(command, status);
    giveFocusBack();
    return out;
}

// One command to the remote-desktop helper of mutter-session (mutter_input.py): its answer's
// text, and in `ok` whether it was carried out.
std::string mutterInput(const std::string& command, bool* ok = nullptr) {
    if (ok != nullptr) *ok = false;
    const char* path = std::getenv("CORVANE_E2E_MUTTER");
    if (path == nullptr) return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = command + "\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            ::shutdown(fd, SHUT_WR);
            char buffer[4096];
            for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    const auto newline = answer.find('\n');
    if (newline == std::string::npos) return {};
    if (ok != nullptr) *ok = answer.compare(0, newline, "0") == 0;
    return answer.substr(newline + 1);
}

// mutter: the screen as it is now, through mutter's screencast (mutter-session runs PipeWire for
// it when CORVANE_E2E_SCREENCAST is set), in a PNG file of the run; empty when there is none.
std::string mutterScreenFile() {
    if (std::getenv("CORVANE_E2E_SCREENCAST") == nullptr) return {};
    const std::string file = RuntimeDir() + "/mutter-screen.png";
    bool ok = false;
    (void)mutterInput("shot " + file, &ok);
    return ok ? file : std::string();
}

// xdotool's words after a move, as far as the tests use them: "click [--repeat N] [--delay MS]
// BUTTON" and "key KEYS...", in mutter's remote-desktop terms.
void mutterActions(const std::string& actions) {
    std::istringstream words(actions);
    std::string word;
    while (words >> word) {
        if (word == "click") {
            int repeat = 1;
            std::string next;
            while (words >> next && next.rfind("--", 0) == 0) {
                std::string value;
                words >> value;
                if (next == "--repeat") repeat = std::atoi(value.c_str());
            }
            (void)mutterInput("click " + next + " " + std::to_string(repeat));
        } else if (word == "key") {
            std::string keys;
            for (std::string key; words >> key;) keys += " " + key;
            (void)mutterInput("key" + keys);
        }
    }
}

std::string mutterLog() {
    const char* path = std::getenv("CORVANE_E2E_MUTTER_LOG");
    return path == nullptr ? std::string() : testsupport::ReadFile(path);
}

}  // namespace

bool Wayland() { return std::getenv("CORVANE_E2E_WAYLAND") != nullptr; }

bool Mutter() { return std::getenv("CORVANE_E2E_MUTTER") != nullptr; }

std::string MutterFocus() {
    static const std::regex focus(R"(FOCUS: \* Focus --> (W[0-9]+|NULL))");
    const std::string log = mutterLog();
    std::string last;
    for (std::sregex_iterator it(log.begin(), log.end(), focus), end; it != end; ++it) last = (*it)[1];
    return last == "NULL" ? std::string() : last;
}

bool MutterAttention(const std::string& window) {
    // "Not marking W0 as needing attention because it's in full view" changes nothing.
    const std::regex marked("WINDOW_OPS: Marking " + window + R"( as (not )?needing attention)");
    const std::string log = mutterLog();
    bool needs = false;
    for (std::sregex_iterator it(log.begin(), log.end(), marked), end; it != end; ++it) needs = !(*it)[1].matched;
    return needs;
}

std::vector<std::string> MutterNotifications() {
    std::istringstream lines(mutterInput("notifications"));
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) seen.push_back(line);
    return seen;
}

namespace {

std::string atspiQuery(pid_t pid, const std::string& arguments) {
    return Shell("/usr/bin/python3 " + Quote(std::string(CORVANE_E2E_SOURCE_DIR) + "/atspi_query.py") + " " +
                 std::to_string(pid) + " " + arguments + " 2>/dev/null");
}

}  // namespace

bool AccessiblePress(pid_t pid, const std::string& nameStart) {
    return atspiQuery(pid, "--press " + Quote(nameStart)) == "pressed 1\n";
}

std::vector<std::string> AccessibleLabels(pid_t pid, const std::string& textStart) {
    std::istringstream lines(atspiQuery(pid, "--labels " + Quote(textStart)));
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("label ", 0) == 0) texts.push_back(line.substr(6));
    return texts;
}

std::map<std::string, int> AccessibleDialog(pid_t pid, const std::string& name) {
    std::istringstream lines(atspiQuery(pid, Quote(name)));
    std::map<std::string, int> found;
    std::string key;
    int value = 0;
    while (lines >> key >> value) found[key] = value;
    return found;
}

std::string ProgramPath() {
    // A copy under a name of this run's own: the one-instance rule counts processes by file
    // name, so programs of other tests (or a user's own window) never meet ours.
    static testsupport::TempDir dir;
    static const std::string path = [] {
        const std::string copy = dir.file("cv2fa-" + std::to_string(::getpid()));
        std::filesystem::copy_file(CORVANE_E2E_PROGRAM, copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        return copy;
    }();
    return path;
}

std::string Shell(const std::string& command, int* status) { return testsupport::RunCommand(command, status); }

std::string Quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Poll(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
}

void Snapshot(const std::string& name) {
    const std::string dir = std::string(CORVANE_E2E_SHOTS);
    if (Mutter()) {
        if (const std::string file = mutterScreenFile(); !file.empty())
            (void)Shell("mkdir -p " + Quote(dir) + " && cp " + Quote(file) + " " + Quote(dir + "/" + name + ".png"));
        return;
    }
    (void)Shell("mkdir -p " + Quote(dir) + " && /usr/bin/import -window root " + Quote(dir + "/" + name + ".png") +
                " 2>/dev/null");
}

void Settle(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::pair<int, int> ScreenSize() {
    // One display per test process, of one size.
    static const std::pair<int, int> size = [] {
        if (const char* screen = std::getenv("CORVANE_E2E_SCREEN"); screen != nullptr && Mutter()) {
            std::string text = screen;
            std::replace(text.begin(), text.end(), 'x', ' ');
            std::istringstream words(text);
            std::pair<int, int> read{0, 0};
            words >> read.first >> read.second;
            return read;
        }
        std::istringstream words(Shell("xdpyinfo | awk '/dimensions:/ {print $2}' | tr x ' '"));
        std::pair<int, int> read{0, 0};
        words >> read.first >> read.second;
        return read;
    }();
    return size;
}

void PointAt(int x, int y, const std::string& actions) {
    if (Mutter()) {
        (void)mutterInput("move " + std::to_string(x) + " " + std::to_string(y));
        mutterActions(actions);
        return;
    }
    std::string words = "xdotool";
    auto moveTo = [&](int px, int py) { words += " mousemove " + std::to_string(px) + " " + std::to_string(py); };
    if (Wayland()) {
        // weston's X11 backend moves its pointer by the distance between the X pointer events it
        // reads, and takes a position as it is only when the pointer enters its window. Some
        // starts leave its pointer elsewhere than the X one (seen: in the top-left corner), and
        // then every click lands off by that much: on the background, or on whatever lies there.
        // Into the top-left corner and on into the bottom-right one, weston's pointer is held at
        // its output's edges and ends in that corner with the X pointer; from there both move
        // alike. (Each step moves the X pointer, so each is an event weston reads.)
        const auto [width, height] = ScreenSize();
        moveTo(1, 1);
        moveTo(0, 0);
        moveTo(width - 1, height - 1);
    }
    moveTo(x, y);
    if (!actions.empty()) words += " " + actions;
    (void)Shell(words);
}

void MovePointerBy(int dx, int dy) {
    if (Mutter()) {
        (void)mutterInput("rmove " + std::to_string(dx) + " " + std::to_string(dy));
        return;
    }
    (void)Shell("xdotool mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy));
}

namespace clipboard {

namespace {

// The clipboard tool of the session: `wayland` (wl-clipboard) or `x11` (xclip).
std::string tool(const std::string& wayland, const std::string& x11, int* status) {
    return Wayland() ? withClipboardTool(wayland, status) : Shell(x11, status);
}

}  // namespace

std::string Text() {
    if (Mutter()) {
        bool ok = false;
        std::string text = mutterInput("paste text/plain;charset=utf-8", &ok);
        return ok ? text : std::string();
    }
    int status = -1;
    std::string text =
        tool("timeout 5 wl-paste -n -t text/plain 2>/dev/null", "xclip -selection clipboard -o 2>/dev/null", &status);
    return status == 0 ? text : std::string();
}

std::vector<std::string> Targets() {
    int status = -1;
    if (Mutter()) {
        bool ok = false;
        std::istringstream lines(mutterInput("targets", &ok));
        std::vector<std::string> targets;
        for (std::string line; std::getline(lines, line);)
            if (ok && !line.empty()) targets.push_back(line);
        return targets;
    }
    std::istringstream lines(
        tool("timeout 5 wl-paste -l 2>/dev/null", "xclip -selection clipboard -o -t TARGETS 2>/dev/null", &status));
    std::vector<std::string> targets;
    for (std::string line; std::getline(lines, line);)
        if (status == 0 && !line.empty()) targets.push_back(line);
    return targets;
}

void Put(const std::string& text) {
    // xclip (and wl-copy) stays in the background serving the text until someone else takes the
    // clipboard.
    if (Mutter()) {
        (void)mutterInput("copy " + text);
        Poll([&] { return Text() == text; }, 2s);
        return;
    }
    const std::string printed = "printf %s " + Quote(text);
    (void)tool(printed + " | timeout 5 wl-copy >/dev/null 2>&1",
               printed + " | xclip -selection clipboard -i >/dev/null 2>&1", nullptr);
    Poll([&] { return Text() == text; }, 2s);
}

std::string Get(const std::string& target) {
    int status = -1;
    if (Mutter()) {
        bool ok = false;
        std::string bytes = mutterInput("paste " + target, &ok);
        return ok ? bytes : std::string();
    }
    if (Wayland()) {
        // wl-paste falls back to text when the type is not offered: ask only for what is.
        bool offered = false;
        for (const auto& t : Targets()) offered = offered || t == target;
        if (!offered) return {};
    }
    std::string bytes = tool("timeout 5 wl-paste -n -t " + Quote(target) + " 2>/dev/null",
                             "xclip -selection clipboard -o -t " + Quote(target) + " 2>/dev/null", &status);
    return status == 0 ? bytes : std::string();
}

}  // namespace clipboard

std::vector<std::string> FastClock(int factor) {
    // The threaded variant: the program's workers read the clock too.
    return {std::string("LD_PRELOAD=") + CORVANE_E2E_FAKETIME, "FAKETIME=+0 x" + std::to_string(factor)};
}

App::App(std::string configHome, std::string binary, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    auto replaced = [](const std::string& entry) {
        for (const char* name : {"XDG_CONFIG_HOME=", "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR="})
            if (entry.rfind(name, 0) == 0) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + configHome);
    env.push_back("XDG_RUNTIME_DIR=" + RuntimeDir());
    env.push_back(Wayland() ? "QT_QPA_PLATFORM=wayland" : "QT_QPA_PLATFORM=xcb");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{binary.data(), nullptr};
    m_logStart = mutterLog().size();
    if (posix_spawn(&m_pid, binary.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
}

App::~App() {
    if (g_focusHolder == this) g_focusHolder = nullptr;
    if (m_pid > 0 && WaitForExit(0ms) == -1) {
        ::kill(m_pid, SIGTERM);
        if (WaitForExit(3s) == -1) {
            ::kill(m_pid, SIGKILL);
            (void)WaitForExit(3s);
        }
    }
}

bool App::findInMutterLog(const std::string& size) {
    // The first window mutter placed after the start is the program's. Where its frame (Qt's own
    // title bar and borders around the content) lies comes from mutter's log: the lines that
    // constrain it, the centring of new windows (mutter-session asks for it), maximizing (the
    // whole screen, without a panel) and unmaximizing (back where it was). The size the program
    // took after a change of size is what its window tells the accessibility bus.
    const std::string log = mutterLog();
    if (log.size() < m_logStart) return false;
    const std::string since = log.substr(m_logStart);
    static const std::regex placed(R"(PLACEMENT: Centered window (W[0-9]+))");
    std::smatch match;
    if (m_window.empty()) {
        if (!std::regex_search(since, match, placed)) return false;
        m_window = match[1];
    }
    const std::regex line("Constraining " + m_window +
                          R"( in [a-z-]+ from \S+ \S+ to (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+))" +
                          "|(Centered window|Maximizing|Unmaximizing) " + m_window + "\\b");
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    } rect, saved;
    const auto [screenWidth, screenHeight] = ScreenSize();
    bool maximized = false;
    bool resized = false;
    for (std::sregex_iterator it(since.begin(), since.end(), line), end; it != end; ++it) {
        const auto& m = *it;
        if (m[1].matched) {
            // While maximized, the lines tell of the place it will go back to.
            auto number = [&m](int i) { return std::atoi(m[i].str().c_str()); };
            (maximized ? saved : rect) = {number(1), number(2), number(3), number(4)};
        } else if (m[5] == "Centered window") {
            rect.x = (screenWidth - rect.width) / 2;
            rect.y = (screenHeight - rect.height) / 2;
        } else if (m[5] == "Maximizing") {
            if (!maximized) saved = rect;
            maximized = resized = true;
            rect = {0, 0, screenWidth, screenHeight};
        } else if (maximized) {
            maximized = false;
            rect = saved;
        }
    }
    if (std::to_string(rect.width - 2 * kFrameSide) + "x" + std::to_string(rect.height - kFrameTop - kFrameSide) !=
        size)
        return false;
    // Once mutter changed its size, whether the program took the new one.
    if (resized) {
        auto window = AccessibleDialog(m_pid, "");
        if (std::to_string(window["width"]) + "x" + std::to_string(window["height"]) != size) return false;
    }
    m_left = rect.x + kFrameSide;
    m_top = rect.y + kFrameTop;
    return true;
}

bool App::WaitForWindow(const std::string& size) {
    if (m_pid <= 0) return false;
    if (Mutter()) {
        return Poll(
            [&] {
                if (WaitForExit(0ms) != -1 || !findInMutterLog(size)) return false;
                Focus();
                Settle(500ms);
                return true;
            },
            15s);
    }
    if (Wayland()) {
        const int width = std::atoi(size.c_str());
        return Poll(
            [&] {
                if (WaitForExit(0ms) != -1) return false;
                const auto origin = findFrame(grabScreen(), width);
                if (!origin) return false;
                std::tie(m_left, m_top) = *origin;
                g_focusHolder = this;
                m_window = trim(Shell("xdotool search --class weston 2>/dev/null | head -n 1"));
                Focus();
                Settle(500ms);
                return true;
            },
            15s);
    }
    return Poll(
        [&] {
            std::istringstream ids(Shell("xdotool search --all --onlyvisible --pid " + std::to_string(m_pid) +
                                         " --name 'Corvane 2FA Desktop' 2>/dev/null"));
            for (std::string id; std::getline(ids, id);) {
                if (Shell("xdotool getwindowgeometry " + id).find("Geometry: " + size) != std::string::npos) {
                    m_window = id;
                    Focus();
                    Settle(500ms);
                    return true;
                }
            }
            return false;
        },
        15s);
}

void App::MoveTo(int x, int y) {
    if (Wayland()) return;  // the compositor places windows
    (void)Shell("xdotool windowmove --sync " + m_window + " " + std::to_string(x) + " " + std::to_string(y) +
                " 2>/dev/null");
    Settle();
}

void App::Focus() {
    if (Mutter()) {
        // A right click on Qt's title bar: mutter gives the window the focus, Qt shows no menu.
        if (MutterFocus() != m_window) PointAt(m_left + 40, m_top - 15, "click 3");
        return;
    }
    // Without a window manager the input focus follows only this request.
    (void)Shell("xdotool windowfocus " + m_window + " 2>/dev/null");
}

std::pair<int, int> App::Origin() const {
    if (Wayland()) return {m_left, m_top};
    std::istringstream geometry(Shell("xdotool getwindowgeometry --shell " + m_window));
    int left = 0;
    int top = 0;
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("X=", 0) == 0) left = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) top = std::atoi(line.c_str() + 2);
    }
    return {left, top};
}

void App::Click(int x, int y) {
    Focus();
    const auto [left, top] = Origin();
    PointAt(left + x, top + y, "click 1");
    Settle();
}

void App::Type(const std::string& text) {
    if (Mutter()) {
        (void)mutterInput("type " + text);
        Settle(100ms);
        return;
    }
    (void)Shell("xdotool type --delay 20 " + Quote(text));
    Settle(100ms);
}

void App::Key(const std::string& keys) {
    if (Mutter()) {
        (void)mutterInput("key " + keys);
        Settle();
        return;
    }
    (void)Shell("xdotool key " + keys);
    Settle();
}

std::string App::Colour(int x, int y) const {
    // ImageMagick's text form of one pixel: "0,0: (0,110,176)  #006EB0  srgb(0,110,176)".
    const auto [left, top] = Wayland() ? Origin() : std::pair<int, int>{0, 0};
    const std::string crop =
        " -crop 1x1+" + std::to_string(left + x) + "+" + std::to_string(top + y) + " -depth 8 txt:- 2>/dev/null";
    std::string text;
    if (Mutter()) {
        const std::string file = mutterScreenFile();
        if (file.empty()) return {};  // no screencast: no screen to read
        text = Shell("convert " + Quote(file) + crop);
    } else {
        text = Shell("/usr/bin/import -window " + (Wayland() ? std::string("root") : m_window) + crop);
    }
    const auto hash = text.find(" #");
    return hash == std::string::npos || text.size() < hash + 8 ? std::string() : text.substr(hash + 1, 7);
}

int App::WaitForExit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return -1;
    int result = -1;
    Poll(
        [&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return true;
        },
        timeout);
    return result;
}

std::string App::Describe(int width) const {
    if (m_pid <= 0) return "the program has ended";
    const std::string proc = "/proc/" + std::to_string(m_pid);
    std::string text = Shell("cd " + proc +
                             "/task 2>/dev/null && for t in *; do printf '%s %s %s\\n' \"$(cat $t/comm)\" "
                             "\"$(awk '{print $3}' $t/stat)\" \"$(cat $t/wchan)\"; done");
    if (Wayland() && !Mutter()) {
        text +=
            findFrame(grabScreen(), width) ? "an active window is on the screen\n" : "no active window on the screen\n";
        if (const char* log = std::getenv("CORVANE_E2E_PROTOCOL_LOG"); log != nullptr)
            text += "the last keyboard events:\n" + Shell("grep -a 'wl_keyboard' " + Quote(log) + " | tail -n 8");
    } else if (!Wayland()) {
        text +=
            Shell("xdotool search --pid " + std::to_string(m_pid) + " 2>/dev/null | head -n 3 | wc -l") + " windows\n";
    }
    return text;
}

std::string DecryptDataFile(const std::string& path, const std::string& pin) {
    std::string machineID;
    for (const char* file : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        std::ifstream in(file);
        if (in && std::getline(in, machineID) && !trim(machineID).empty()) break;
    }
    machineID = trim(machineID);
    int status = -1;
    const std::string salt = hex(store::kApplicationSalt);
    const std::string first = trim(Shell("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + hex(pin) +
                                             " -kdfopt hexsalt:" + salt + " -kdfopt iter:4096 PBKDF2 | tr -d ':'",
                                         &status));
    if (status != 0) return {};
    const std::string key =
        trim(Shell("openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + first +
                       " -kdfopt hexsalt:" + hex(machineID) + " -kdfopt iter:4096 PBKDF2 | tr -d ':'",
                   &status));
    if (status != 0) return {};
    const std::string plain =
        Shell("base32 -d " + Quote(path) + " | openssl enc -d -aes-256-cbc -K " + key + " -iv " + salt, &status);
    return status == 0 ? plain : std::string();
}

std::string Totp(const std::string& base32Secret, long long unixTime, const std::string& algorithm, int digits) {
    return trim(Shell("oathtool --totp=" + algorithm + " -d " + std::to_string(digits) + " -b -N @" +
                      std::to_string(unixTime) + " " + Quote(base32Secret)));
}

std::string Hotp(const std::string& base32Secret, unsigned long long counter, int digits) {
    return trim(Shell("oathtool --hotp -d " + std::to_string(digits) + " -b -c " + std::to_string(counter) + " " +
                      Quote(base32Secret)));
}

}  // namespace e2e
