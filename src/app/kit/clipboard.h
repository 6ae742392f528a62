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
// later is never touched. The primary selection (middle-click) is never filled.
//
// Clearing overwrites the code with empty text: a released selection is what a compositor's
// (or a desktop's) clipboard keeper restores from its own saved copy, code included.
//
// On Wayland a new selection counts only with input newer than the last one's (and some
// compositors only from the window with the keyboard): a clear that falls while the window has
// seen no input since the copy, or has no focus, waits for the next input with the focus, and
// `pendingChanged` says so meanwhile.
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
    // Empties the clipboard if it still holds the last copied code and nothing newer, now or,
    // where the display server would not take it now, at the next input with the focus.
    void clearIfOurs();
    // A clear is due but waits for input with the focus.
    [[nodiscard]] bool pending() const { return m_pending; }
    // A pending clear waits for the window's focus first; otherwise (with the focus) for input
    // that comes with a serial: a key, a click, the pointer entering the window.
    [[nodiscard]] bool waitsForFocus() const;

    // Whether a new selection needs fresh input to count (Wayland).
    [[nodiscard]] static bool needsFreshInput();
    // Test seam: behave as on a platform that does (or does not) need fresh input.
    void setNeedsFreshInput(bool needs);

signals:
    void pendingChanged(bool pending);
    // pending() or what a pending clear waits for has changed.
    void waitChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool holdsOurCopy() const;
    [[nodiscard]] bool canClearNow() const;
    // At exit the clear is tried whatever the input and focus: there is no later chance.
    void clear(bool atExit);
    // Overwrites the code with empty text, and waits until the display server has the request.
    void overwrite();
    void setPending(bool pending);

    QTimer m_timer;
    QString m_code;
    // Whether the platform reported owning the clipboard right after the copy: where it does
    // (X11, Wayland), losing the ownership means someone else copied since.
    bool m_tracksOwner = false;
    // Input reached the application after the copy, so a new selection would count.
    bool m_inputSinceCopy = false;
    bool m_pending = false;
    bool m_needsFreshInput = false;
};

}  // namespace app
