#pragma once

#include <functional>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QWidget>

#include "app/kit/popup.h"

namespace app {

class Window;

// The program's own dialogs as their callers see them.
class MyDialog {
public:
    virtual ~MyDialog() = default;
    virtual void Hide() = 0;
    [[nodiscard]] virtual QSize MinSize() const = 0;
    virtual void Refresh() = 0;
    virtual void Resize(QSize size) = 0;
    virtual void SetDismissText(const QString& text) = 0;
    // Adds a closing callback; the latest registered runs first.
    virtual void SetOnClosed(std::function<void()> closed) = 0;
    virtual void Show() = 0;
};

// The panel behind a dialog: the theme's overlay colour at alpha 230.
class themedBackground : public QWidget {
    Q_OBJECT
public:
    explicit themedBackground(QWidget* parent = nullptr) : QWidget(parent) {}
    [[nodiscard]] QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class customDialog;

// Places the dialog's parts: background, icon, content, button row, title.
class dialogLayout {
public:
    explicit dialogLayout(customDialog* cd) : m_cd(cd) {}
    void Layout(QSize size) const;
    [[nodiscard]] QSize MinSize() const;

private:
    customDialog* m_cd;
};

// A bold title, any content and one centred dismiss button, shown as a modal pop-up on the window.
class customDialog : public QWidget, public MyDialog {
    Q_OBJECT
public:
    customDialog(const QString& title, const QString& dismiss, std::function<void()> onDismiss, QWidget* content,
                 Window* parent);

    void Hide() override { hideWithResponse(false); }
    [[nodiscard]] QSize MinSize() const override;
    void Refresh() override;
    void Resize(QSize size) override;
    void SetDismissText(const QString& text) override;
    void SetOnClosed(std::function<void()> closed) override;
    void Show() override;

    [[nodiscard]] ModalPopup* popup() const { return m_win; }
    [[nodiscard]] QPushButton* dismissButton() const { return m_dismiss; }
    [[nodiscard]] QLabel* titleLabel() const { return m_label; }
    [[nodiscard]] QWidget* contentWidget() const { return m_content; }
    [[nodiscard]] QSize desiredSize() const { return m_desiredSize; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    [[nodiscard]] QSize minimumSizeHint() const override { return MinSize(); }

private:
    friend class dialogLayout;
    void hideWithResponse(bool response);

    std::function<void(bool)> m_callback;
    QString m_title;
    QWidget* m_icon = nullptr;  // always empty in this program
    QSize m_desiredSize{0, 0};
    ModalPopup* m_win = nullptr;
    themedBackground* m_bg = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_dismiss = nullptr;
    QWidget* m_buttonRow = nullptr;
    QPointer<Window> m_parent;
    dialogLayout m_layout{this};
};

// Builds the dialog; it is not shown yet. It is deleted with its window.
[[nodiscard]] customDialog* MyCustomDialog(const QString& title, const QString& dismiss,
                                           std::function<void()> onDismiss, QWidget* content, Window* parent);

// A dialog with a title, a message and OK; `callback` runs once it closed.
void simpleErrorDialog(const QString& title, const QString& message, std::function<void()> callback, Window* window);

}  // namespace app
