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
    // Fixes the window's size: the user cannot resize it.
    void resizeFixed(QSize size);

protected:
    // Enter presses the page's button that has the keyboard, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> m_content;
};

// Puts a page into the window: where a back arrow leads.
using PageBuilder = std::function<void(Window*)>;

}  // namespace app
