#include "app/push/notice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "app/kit/platform.h"
#include "app/kit/widgets.h"
#include "global/log.h"

namespace app::push {
namespace {

// Literal data: building these allocates nothing and cannot throw.
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");      // NOLINT(cert-err58-cpp)
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");  // NOLINT(cert-err58-cpp)

// An address of no transport: the D-Bus library refuses it at once and starts nothing.
const QByteArray kNoBus = QByteArrayLiteral("disabled:");  // NOLINT(cert-err58-cpp)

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

bool Notice::sessionBusPresent() {
    // The same places the D-Bus library looks before it falls back to starting a bus itself.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return !address.startsWith("autolaunch:") && address != kNoBus;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return false;
    struct stat st {};
    const QByteArray socket = runtime + "/bus";
    return ::stat(socket.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

void Notice::keepOffAbsentBus() {
    if (!sessionBusPresent()) qputenv("DBUS_SESSION_BUS_ADDRESS", kNoBus);
}

bool Notice::busReady() {
    if (sessionBusPresent()) return true;
    if (!m_noBusLogged) global::Log("no session bus: login requests are not shown as desktop notifications");
    m_noBusLogged = true;
    return false;
}

void Notice::loginRequest(QWidget* window, const QString& issuer, const QString& account) {
    if (window == nullptr || window->isActiveWindow()) return;
    m_window = window;
    platform::requestAttention(window);

    if (!busReady()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    listen();
    Shown& shown = m_shown[account];
    shown.pending = true;
    shown.open = true;
    // Asynchronous throughout: an absent or slow service never holds up the window.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this, issuer, account](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QStringList> capabilities = *w;
        w->deleteLater();
        // No answer: plain text, and the notification's own call says whether a service is there.
        const bool markup = !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        notify(account, issuer, markup);
    });
}

void Notice::notify(const QString& account, const QString& issuer, bool markup) {
    Shown& shown = m_shown[account];
    if (!shown.open) {
        // The dialog closed before the service was asked: nothing to show any more.
        shown.pending = false;
        return;
    }
    // The account's earlier notification, should the desktop still show it, is replaced in place.
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Corvane 2FA Desktop") << shown.id << QString() << summary() << body(issuer, markup)
         << QStringList{QStringLiteral("default"), summary()} << QVariantMap{} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, account](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        Shown& answered = m_shown[account];
        answered.pending = false;
        if (reply.isError()) return;
        answered.id = reply.value();
        emit notified(answered.id);
        // The dialog closed while the service was being asked.
        if (!answered.open) close(answered.id);
    });
}

void Notice::withdraw(const QString& account) {
    const auto it = m_shown.find(account);
    if (it == m_shown.end() || !it->second.open) return;
    it->second.open = false;
    // While the service is still asked, its answer brings the id to close.
    if (!it->second.pending && it->second.id != 0) close(it->second.id);
}

void Notice::close(uint id) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("CloseNotification")) << id;
    // Nobody waits for the answer: a notification the user closed already is no error of ours.
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    emit withdrawn(id);
}

void Notice::listen() {
    if (m_listening) return;
    // The notification service's signal can only be reached by name.
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_listening = bus.connect(service, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                              SLOT(onActionInvoked(uint, QString)));
}

void Notice::onActionInvoked(uint id, const QString& action) {
    if (id == 0 || action != QLatin1String("default") || !m_window) return;
    const bool ours =
        std::any_of(m_shown.begin(), m_shown.end(), [id](const auto& s) { return s.second.open && s.second.id == id; });
    if (!ours) return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

}  // namespace app::push
