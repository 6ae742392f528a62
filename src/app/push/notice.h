#pragma once

#include <map>

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace app::push {

// Tells a user who is in another window that a login request waits: the window asks for
// attention and the desktop's notification service shows which issuer asks. The
// notification never carries a code or a secret. Clicking it raises the window. Each account
// has at most one notification: the next request replaces it, and it is withdrawn as soon as
// the request's dialog closes.
class Notice : public QObject {
    Q_OBJECT
public:
    explicit Notice(QObject* parent = nullptr);

    // Does nothing while `window` is the active window. `account` names the account the
    // request is for: its earlier notification, if still shown, is replaced.
    void loginRequest(QWidget* window, const QString& issuer, const QString& account = QString());
    // Takes the account's notification off the desktop's list (its dialog has closed).
    void withdraw(const QString& account = QString());

    // Summary and body of the notification for `issuer`, in the current language.
    [[nodiscard]] static QString summary();
    // `markup`: the service reads markup in the body, so the text is escaped for it.
    [[nodiscard]] static QString body(const QString& issuer, bool markup = false);
    // Whether a session bus is there to ask, found without connecting: its address is set, or the
    // user's runtime folder holds its socket. Connecting to a bus that is not there would have
    // the D-Bus library start one of its own (and leave it running after we end).
    [[nodiscard]] static bool sessionBusPresent();
    // With no session bus, points the D-Bus library at none, before anything in the process (the
    // toolkit's accessibility bridge among them) asks for one. Asked to connect without an
    // address, the library would start a bus daemon of its own with our environment, and that
    // daemon outlives us. Call before the application object is made.
    static void keepOffAbsentBus();

    // The notification service's name (tests point it at a stand-in on their own bus).
    QString service = QStringLiteral("org.freedesktop.Notifications");

signals:
    // A notification was handed to the service (its id).
    void notified(uint id);
    // The service was asked to close notification `id`.
    void withdrawn(uint id);

private slots:
    void onActionInvoked(uint id, const QString& action);

private:  // NOLINT(readability-redundant-access-specifiers): "slots" is empty to the checker
    // One account's notification: the id the service gave it last (kept after a close, so that a
    // notification the service did not close is still replaced), whether the service is being
    // asked, and whether its dialog is open.
    struct Shown {
        uint id = 0;
        bool pending = false;
        bool open = false;
    };

    [[nodiscard]] bool busReady();
    void listen();
    void notify(const QString& account, const QString& issuer, bool markup);
    void close(uint id);

    QPointer<QWidget> m_window;
    std::map<QString, Shown> m_shown;
    bool m_listening = false;
    bool m_noBusLogged = false;
};

}  // namespace app::push
