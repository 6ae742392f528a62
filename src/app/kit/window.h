#pragma once

#include <functional>

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace app {

inline constexpr QSize kWindowSize{320, 480};
inline constexpr QSize kAlertSize{280, 160};

// The program's one window. Its content is one page at a time; pop-ups lie over it.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);

    // Makes `page` the whole content. The old page is deleted once control returns to the
    // event loop, so a button may replace the page it sits on.
    void setContent(QWidget* page);
    [[nodiscard]] QWidget* content() const { return m_content; }
    // Gives the pages their one size. The window has that size too and cannot be resized,
    // except where the display server may impose a larger one (acceptsLargerSize): there the
    // page stays centred in whatever the window is given.
    void resizeFixed(QSize size);
    // Whether the window takes a size larger than its page (on Wayland).
    [[nodiscard]] static bool acceptsLargerSize();

    // Asked when the user closes the window: the question to put first (closing would lose
    // something), or empty text to close at once.
    std::function<QString()> closeQuestion;

protected:
    // Enter presses the page's button that has the keyboard, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_closeAsked;
    bool m_closeConfirmed = false;
    QSize m_pageSize;
};

// Puts a page into the window: where a back arrow leads.
using PageBuilder = std::function<void(Window*)>;

}  // namespace app
