#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace app::push {

// Tells a user who is in another window that a login request waits: the window asks for
// attention and the desktop's notification service shows which issuer asks. The
// notification never carries a code or a secret. Clicking it raises the window.
class Notice : public QObject {
    Q_OBJECT
public:
    explicit Notice(QObject* parent = nullptr);

    // Does nothing while `window` is the active window.
    void loginRequest(QWidget* window, const QString& issuer);
    // Summary and body of the notification for `issuer`, in the current language.
    [[nodiscard]] static QString summary();
    // `markup`: the service reads markup in the body, so the text is escaped for it.
    [[nodiscard]] static QString body(const QString& issuer, bool markup = false);

    // The notification service's name (tests point it at a stand-in on their own bus).
    QString service = QStringLiteral("org.freedesktop.Notifications");

signals:
    // A notification was handed to the service (its id).
    void notified(uint id);

private slots:
    void onActionInvoked(uint id, const QString& action);

private:  // NOLINT(readability-redundant-access-specifiers): "slots" is empty to the checker
    void listen();
    void notify(const QString& issuer, bool markup);

    QPointer<QWidget> m_window;
    uint m_lastId = 0;
    bool m_listening = false;
};

}  // namespace app::push
