#include "app/kit/platform.h"

#include <wayland-client.h>
#include <xdg-activation-v1-client.h>

#include <poll.h>

#include <chrono>
#include <cstring>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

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

namespace {

// The compositor's xdg-activation, bound on Qt's own connection the first time a window asks
// for attention. Its tokens live on Qt's default queue, so their answer arrives on the GUI
// thread whenever Qt reads the connection, and nothing waits for it.
struct Activation {
    wl_display* display = nullptr;
    xdg_activation_v1* global = nullptr;
};

Activation& activation() {
    static Activation bound;
    return bound;
}

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t /*version*/) {
    auto* found = static_cast<xdg_activation_v1**>(data);
    if (*found != nullptr || std::strcmp(interface, xdg_activation_v1_interface.name) != 0) return;
    *found = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void onGlobalRemoved(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemoved};

// Looks for the global once per connection: one round trip on a queue of its own, so that
// Qt's objects are neither dispatched nor held up meanwhile. Null when the compositor has none.
xdg_activation_v1* activationGlobal(wl_display* display) {
    Activation& bound = activation();
    if (bound.display == display) return bound.global;
    bound = Activation{display, nullptr};
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_registry_add_listener(registry, &kRegistryListener, &bound.global);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    if (bound.global != nullptr) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(bound.global), nullptr);
    wl_event_queue_destroy(queue);
    return bound.global;
}

wl_surface* surfaceOf(QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr || window == nullptr || window->handle() == nullptr) return nullptr;
    return static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window));
}

// One token on its way: the window it is for, and the surface it was asked for, since Qt may
// have replaced (or the window closed) by the time the compositor answers.
struct Pending {
    QPointer<QWindow> window;
    wl_surface* surface = nullptr;
};

void onToken(void* data, xdg_activation_token_v1* token, const char* value) {
    auto* pending = static_cast<Pending*>(data);
    xdg_activation_v1* global = activation().global;
    if (global != nullptr && pending->window && surfaceOf(pending->window) == pending->surface) {
        xdg_activation_v1_activate(global, value, pending->surface);
        wl_display_flush(activation().display);
    }
    xdg_activation_token_v1_destroy(token);
    delete pending;  // NOLINT(cppcoreguidelines-owning-memory): owned by the token's listener
}

const xdg_activation_token_v1_listener kTokenListener = {onToken};

// Asks the compositor to activate `window` with a token of its own. The compositor weighs the
// user's input behind it: GNOME raises nothing for a window whose surface the input did not go
// to, and marks it instead ("is ready"). False when there is no way to ask.
bool activateWithToken(QWindow* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (native == nullptr) return false;
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    wl_surface* surface = surfaceOf(window);
    if (display == nullptr || surface == nullptr) return false;
    xdg_activation_v1* global = activationGlobal(display);
    if (global == nullptr) return false;
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(global);
    if (token == nullptr) return false;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): freed by onToken
    xdg_activation_token_v1_add_listener(token, &kTokenListener, new Pending{window, surface});
    xdg_activation_token_v1_set_surface(token, surface);
    // The user's last input on the program's surfaces, as Qt knows it.
    const auto serial =
        static_cast<uint32_t>(reinterpret_cast<quintptr>(native->nativeResourceForIntegration("serial")));
    auto* seat = static_cast<wl_seat*>(native->nativeResourceForIntegration("wl_seat"));
    if (serial != 0 && seat != nullptr) xdg_activation_token_v1_set_serial(token, serial, seat);
    xdg_activation_token_v1_commit(token);
    wl_display_flush(display);
    return true;
}

void onSynced(void* data, wl_callback* callback, uint32_t /*serial*/) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener kSyncListener = {onSynced};

}  // namespace

bool syncWithDisplay(std::chrono::milliseconds limit) {
    if (!isWayland()) return true;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native == nullptr ? nullptr : static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    if (display == nullptr) return false;
    // A sync request of our own on a queue of our own: its answer comes once the compositor has
    // taken every request sent before it. Qt's event thread reads the same connection meanwhile,
    // so the read goes through libwayland's prepare/read protocol, never a plain read.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    bool done = false;
    wl_callback* callback = wl_display_sync(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_callback_add_listener(callback, &kSyncListener, &done);
    const auto until = std::chrono::steady_clock::now() + limit;
    bool failed = false;
    while (!done && !failed) {
        while (wl_display_prepare_read_queue(display, queue) != 0) wl_display_dispatch_queue_pending(display, queue);
        wl_display_flush(display);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) {
            wl_display_cancel_read(display);
            failed = true;
        } else if (wl_display_read_events(display) < 0 || wl_display_dispatch_queue_pending(display, queue) < 0) {
            failed = true;
        }
    }
    // Unanswered, the callback and its queue stay: an answer that comes later is read into a
    // queue nobody dispatches.
    if (done) wl_event_queue_destroy(queue);
    return done;
}

void requestAttention(QWidget* window) {
    if (window == nullptr || window->windowHandle() == nullptr) return;
    // X11: the urgency hint, which the task bar shows. xdg-shell has no such request, and Qt
    // 6.4 sends nothing for it on Wayland.
    QApplication::alert(window);
    if (!isWayland()) return;
    // Wayland: the window asks to be activated through xdg-activation and the compositor raises
    // it or marks it. While one of the program's windows has the focus Qt asks for a token with
    // the user's last input, which lets the compositor raise the window. Behind another
    // program's window Qt 6.4 asks for none, so the window asks itself; the input it names went
    // to the program before the other one took the focus, and the compositor marks the window.
    // Without xdg-activation (weston 10) Qt's request is all there is, and the desktop
    // notification the caller sends is what the user sees.
    if (QGuiApplication::focusWindow() != nullptr || !activateWithToken(window->windowHandle()))
        window->windowHandle()->requestActivate();
}

}  // namespace app::platform
