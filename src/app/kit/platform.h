#pragma once

#include <chrono>

class QWidget;

// What differs between the display servers the window runs on, in one place: which one it is
// (Qt's platform plugin) and how a window asks for the user's attention there.
namespace app::platform {

// A Wayland compositor (Qt's "wayland" plugins).
[[nodiscard]] bool isWayland();
// An X server (Qt's "xcb" plugin).
[[nodiscard]] bool isX11();
// Key events carry xkb's key codes, which name a key's place whatever the layout.
[[nodiscard]] bool hasXkbKeyCodes();

// Waits, at most `limit`, until the display server has taken every request sent to it so far
// (Wayland: one round trip on a queue of its own; elsewhere nothing to wait for). Whether it has.
bool syncWithDisplay(std::chrono::milliseconds limit);

// Brings `window` to the user's attention while another program has the focus, as far as the
// desktop lets a program do so (the compositor or window manager decides). Does nothing
// without a native window.
void requestAttention(QWidget* window);

}  // namespace app::platform
