#pragma once

#include <optional>

#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QWidget>

namespace app {

// A modal pop-up drawn inside the window: a shade over the whole window with a panel of
// the given inner size centred on it. While shown it takes all input of the window;
// tapping outside the panel does nothing.
class ModalPopup : public QWidget {
    Q_OBJECT
public:
    // `content` becomes the panel's content; `window` is the top-level widget it covers.
    ModalPopup(QWidget* content, QWidget* window);
    ~ModalPopup() override;

    // Inner size of the panel, never below the content's minimum size. Until one is set,
    // the panel takes the content's minimum size.
    void setInnerSize(QSize size);
    [[nodiscard]] QSize innerSize() const;
    // The panel's size asked of the content, without the panel's padding.
    [[nodiscard]] QSize minInnerSize() const;

    void showPopup();
    void hidePopup();
    [[nodiscard]] bool isShowing() const { return isVisible(); }

    [[nodiscard]] QWidget* panel() const { return m_panel; }
    [[nodiscard]] QWidget* content() const { return m_content; }
    // Deletes the pop-up (and its content) once it has been hidden.
    void setDeleteOnHide(bool on) { m_deleteOnHide = on; }
    // Whether showing gives the keyboard to the content's first button or field (the default)
    // or keeps it on the pop-up itself, so that a key pressed as it opens presses nothing.
    void setFocusFirstChild(bool on) { m_focusFirstChild = on; }
    // The content's widget that takes the keyboard when the pop-up shows (its safe answer), in
    // place of the first one: the keyboard moves once, so a screen reader reads one widget.
    void setFocusWidget(QWidget* widget) { m_focusWidget = widget; }
    // The button that Escape presses while the pop-up takes the input: its cancel or dismiss
    // button. A pop-up without one ignores Escape.
    void setEscapeButton(QPushButton* button) { m_escapeButton = button; }
    [[nodiscard]] QPushButton* escapeButton() const { return m_escapeButton; }

    // Gives the keyboard to the next (or previous) of the content's fields and buttons, round
    // from the last to the first: Tab never leaves the pop-up.
    void focusNextInside(bool forward);

    // The pop-up that currently takes the window's input, if any.
    [[nodiscard]] static ModalPopup* topmost();

signals:
    void hidden();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void focusFirstChild();

    QWidget* m_panel;
    QWidget* m_content;
    std::optional<QSize> m_inner;
    bool m_deleteOnHide = false;
    bool m_focusFirstChild = true;
    QPointer<QPushButton> m_escapeButton;
    QPointer<QWidget> m_focusWidget;
    // Where the keyboard was when the pop-up opened; it goes back there when the pop-up hides.
    QPointer<QWidget> m_focusBefore;
};

// A pop-up named `name` over `window` with a panel of inner size `size`, deleted once hidden:
// the pop-ups that flows open and leave to the user.
[[nodiscard]] ModalPopup* newPopup(QWidget* content, QWidget* window, const QString& name, QSize size);

}  // namespace app
