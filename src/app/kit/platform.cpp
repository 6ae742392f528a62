#include "app/kit/platform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace app::platform {

bool isWayland() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool isX11() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

bool hasXkbKeyCodes() { return isX11() || isWayland(); }

void requestAttention(QWidget* window) {
    if (window == nullptr || window->windowHandle() == nullptr) return;
    // X11: the urgency hint, which the task bar shows. xdg-shell has no such request, and Qt
    // 6.4 sends nothing for it on Wayland.
    QApplication::alert(window);
    // Wayland: the window asks to be activated through xdg-activation, with a token for the
    // user's last input, and the compositor raises it or marks it (GNOME: "is ready"). Qt 6.4
    // gets that token only while one of the program's windows has the focus, so behind another
    // program's window nothing reaches the compositor: there the desktop notification the
    // caller sends is what the user sees (GNOME Shell shows it).
    if (isWayland()) window->windowHandle()->requestActivate();
}

}  // namespace app::platform
