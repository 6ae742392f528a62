#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// The program under test: the build's binary, copied once per test process under a name of
// its own.
[[nodiscard]] std::string ProgramPath();
// The user's runtime folder the programs of this test process get (0700): their instance lock
// slots live there, so a start from a shell must be given it to meet them.
[[nodiscard]] const std::string& RuntimeDir();

// Runs a shell command; the standard output, and the exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr);
// Single quotes for a shell word.
[[nodiscard]] std::string Quote(const std::string& word);

// Whether the tests drive a native Wayland session (weston inside the X display; see
// weston-session, or a headless mutter; see mutter-session) in place of plain X11.
[[nodiscard]] bool Wayland();
// Whether that session is GNOME's headless mutter: input through its remote-desktop interface,
// no screen to read (windows are found through mutter's log, dialogs over AT-SPI).
[[nodiscard]] bool Mutter();

// Saves the screen as <build>/tests/e2e/shots/<name>.png, to see why a step failed.
void Snapshot(const std::string& name);

// Calls `done` until it is true or `timeout` passes; whether it became true.
bool Poll(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);
// A pause for the window to take in an input event.
void Settle(std::chrono::milliseconds pause = 250ms);

// The screen's size in pixels.
[[nodiscard]] std::pair<int, int> ScreenSize();
// Moves the pointer to a point of the screen, then runs xdotool's `actions` there ("click 1",
// "click --repeat 2 1"; empty for none). On weston the compositor's own pointer is brought to
// the same point first, wherever it was. On mutter the same actions go through its
// remote-desktop interface ("click [--repeat N] [--delay MS] BUTTON", "key KEYS").
void PointAt(int x, int y, const std::string& actions);
// Moves the pointer by a distance, as a hand would, with nothing pressed.
void MovePointerBy(int dx, int dy);

// The clipboard as another program sees it (xclip on X11, wl-clipboard on Wayland).
namespace clipboard {
// The text offered, empty when nobody offers any.
[[nodiscard]] std::string Text();
// The formats offered ("TARGETS").
[[nodiscard]] std::vector<std::string> Targets();
// Another program (xclip) takes the clipboard with this text.
void Put(const std::string& text);
// The bytes offered in one format; empty when that format is not offered.
[[nodiscard]] std::string Get(const std::string& target);
}  // namespace clipboard

// Environment entries that run a program's clocks `factor` times faster (libfaketime): its
// timers, waits and time of day, so that waits of half a minute pass in a few seconds.
[[nodiscard]] std::vector<std::string> FastClock(int factor);

// The real program under the X display of the test: started as a user would start it, with
// its own configuration folder, driven through the keyboard and the mouse (xdotool).
class App {
public:
    // `binary` defaults to the build's program; `configHome` becomes XDG_CONFIG_HOME; `extraEnv`
    // ("NAME=value") is added to the environment.
    App(std::string configHome, std::string binary = ProgramPath(), const std::vector<std::string>& extraEnv = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Waits for the window (320x480 unless told); false when none appears. On Wayland the
    // window is found on the screen by its frame: weston places it where it likes.
    [[nodiscard]] bool WaitForWindow(const std::string& size = "320x480");
    // Places the window's top-left corner on the screen (there is no window manager).
    void MoveTo(int x, int y);
    // Gives the window the keyboard focus.
    void Focus();
    // A left click at a point of the window, in window coordinates; the window gets the focus
    // first, so typing and keys that follow go to it (or to the pop-up the click opened).
    void Click(int x, int y);
    void Type(const std::string& text);
    void Key(const std::string& keys);
    // The colour the window shows at a point, as "#RRGGBB"; empty when it cannot be read.
    [[nodiscard]] std::string Colour(int x, int y) const;

    // The program's exit status once it has ended within `timeout`; -1 when it still runs.
    int WaitForExit(std::chrono::milliseconds timeout = 5s);
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // What each of the program's threads is doing, one a line ("name state wait-channel"), and
    // whether its window (`width` wide) is still on the screen and active: for the message of a
    // check that it ended.
    [[nodiscard]] std::string Describe(int width = 320) const;
    // The X window id, once WaitForWindow found it (on weston: its output window; on mutter:
    // the name mutter's log gives the window, "W3").
    [[nodiscard]] const std::string& WindowId() const { return m_window; }
    // Where the window's content lies on the screen, once WaitForWindow found it.
    [[nodiscard]] std::pair<int, int> Origin() const;

private:
    // mutter: reads its log for this program's window; whether its frame is `size` and placed.
    bool findInMutterLog(const std::string& size);

    pid_t m_pid = -1;
    // mutter: how far its log had come when the program started.
    size_t m_logStart = 0;
    std::string m_window;
    // Wayland: the content's top-left corner on the screen.
    int m_left = 0;
    int m_top = 0;
};

// mutter: which window (by the name its log gives) has the keyboard focus; empty for none.
[[nodiscard]] std::string MutterFocus();

// mutter: whether mutter has the window (by the name its log gives) marked as needing the user's
// attention ("is ready" in GNOME Shell), as its log last said.
[[nodiscard]] bool MutterAttention(const std::string& window);

// mutter: the desktop notifications the session's stand-in service was asked for so far, one
// entry each: "shown ID SUMMARY BODY" or "closed ID".
[[nodiscard]] std::vector<std::string> MutterNotifications();

// What the accessibility bus says of a dialog named `name` in the program `pid`: "dialog",
// "buttons" (enabled push buttons in it), "focus" (the keyboard is inside), "active" (the window
// is the active one); each 0 when not so.
[[nodiscard]] std::map<std::string, int> AccessibleDialog(pid_t pid, const std::string& name);

// Does what a screen reader's user does with the first showing object of `pid` whose name starts
// with `nameStart` (its first action: a button's press); whether there was one.
bool AccessiblePress(pid_t pid, const std::string& nameStart);
// The texts of the showing labels of `pid` that start with `textStart`.
[[nodiscard]] std::vector<std::string> AccessibleLabels(pid_t pid, const std::string& textStart);

// The data file decrypted independently of the program: coreutils base32, the OpenSSL
// command line and the machine identifier the program reads. Empty on failure.
[[nodiscard]] std::string DecryptDataFile(const std::string& path, const std::string& pin);

// Codes from oathtool, the reference generator.
[[nodiscard]] std::string Totp(const std::string& base32Secret, long long unixTime, const std::string& algorithm,
                               int digits);
[[nodiscard]] std::string Hotp(const std::string& base32Secret, unsigned long long counter, int digits);

}  // namespace e2e
