#include "app/push/notice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <QWindow>

#include "app/kit/widgets.h"

namespace app::push {
namespace {

// Literal data: building these allocates nothing and cannot throw.
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");      // NOLINT(cert-err58-cpp)
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");  // NOLINT(cert-err58-cpp)

}  // namespace

Notice::Notice(QObject* parent) : QObject(parent) {}

QString Notice::summary() {
    // The catalog text is a Markdown heading; a notification shows plain text.
    QString text = catalog("auth.entry_request");
    while (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
    return text.trimmed();
}

QString Notice::body(const QString& issuer, bool markup) {
    const QString text = catalog("auth.for") + QLatin1Char(' ') + issuer;
    // A service that reads markup in the body would take an issuer's "<" or "&" for it.
    return markup ? text.toHtmlEscaped() : text;
}

void Notice::loginRequest(QWidget* window, const QString& issuer) {
    if (window == nullptr || window->isActiveWindow()) return;
    m_window = window;
    QApplication::alert(window);
    // Wayland has no urgency hint: a window asks for attention with an activation request
    // (xdg-activation, where the compositor offers it), and the compositor decides whether to
    // raise it or only mark it.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        if (QWindow* handle = window->windowHandle()) handle->requestActivate();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    listen();
    // Asynchronous throughout: an absent or slow service never holds up the window.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this, issuer](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> capabilities = *w;
        w->deleteLater();
        // No answer: plain text, and the notification's own call says whether a service is there.
        const bool markup = !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        notify(issuer, markup);
    });
}

void Notice::notify(const QString& issuer, bool markup) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Corvane 2FA Desktop") << uint(0) << QString() << summary() << body(issuer, markup)
         << QStringList{QStringLiteral("default"), summary()} << QVariantMap{} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        if (!reply.isError()) {
            m_lastId = reply.value();
            emit notified(m_lastId);
        }
        w->deleteLater();
    });
}

void Notice::listen() {
    if (m_listening) return;
    // The notification service's signal can only be reached by name.
    m_listening = QDBusConnection::sessionBus().connect(service, kPath, kInterface, QStringLiteral("ActionInvoked"),
                                                        this, SLOT(onActionInvoked(uint, QString)));
}

void Notice::onActionInvoked(uint id, const QString& action) {
    if (id == 0 || id != m_lastId || action != QLatin1String("default") || !m_window) return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

}  // namespace app::push
