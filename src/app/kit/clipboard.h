#pragma once

#include <chrono>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QMimeData;

namespace app {

// Puts one-time codes on the clipboard and takes them off again. A copied code carries the
// "x-kde-passwordManagerHint" entry "secret", so clipboard managers keep it out of their
// history; it is cleared after a while and when the application quits, but only while the
// clipboard still holds that very copy: whatever another program (or this one) put there
// later is never touched.
class SecretClipboard : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kClearAfter{std::chrono::seconds(30)};

    explicit SecretClipboard(std::chrono::milliseconds clearAfter = kClearAfter, QObject* parent = nullptr);
    // Clears what is still its own copy.
    ~SecretClipboard() override;

    // The one per application object, made on first use and cleared when the application quits.
    static SecretClipboard& forApplication();

    void copy(const QString& code);
    // Empties the clipboard if it still holds the last copied code and nothing newer.
    void clearIfOurs();

private:
    [[nodiscard]] bool holdsOurCopy() const;

    QTimer m_timer;
    QString m_code;
    // Whether the platform reported owning the clipboard right after the copy: where it does
    // (X11, Wayland), losing the ownership means someone else copied since.
    bool m_tracksOwner = false;
};

}  // namespace app
