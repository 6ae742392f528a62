#include "app/kit/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/confirm.h"
#include "app/kit/entries.h"
#include "app/kit/platform.h"
#include "app/kit/widgets.h"

namespace app {

Window::Window(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("windowRoot"));
    installAccessibility();
    setAttribute(Qt::WA_StyledBackground);
    // No maximize button: the pages have one size. (Qt's own title bar on Wayland draws the
    // buttons these flags name.)
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void Window::setContent(QWidget* page) {
    if (m_content == page) return;
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = page;
    if (page == nullptr) return;
    if (m_pageSize.isValid()) {
        page->setFixedSize(m_pageSize);
        static_cast<QVBoxLayout*>(layout())->addWidget(page, 0, Qt::AlignCenter);
    } else {
        layout()->addWidget(page);
    }
    page->lower();  // pop-ups that are showing stay on top
    page->show();
}

bool Window::acceptsLargerSize() { return platform::isWayland(); }

void Window::resizeFixed(QSize size) {
    m_pageSize = size;
    if (m_content) m_content->setFixedSize(size);
    if (!acceptsLargerSize()) {
        setFixedSize(size);
        return;
    }
    // A Wayland compositor's maximized, fullscreen or tiled state comes with a size the window
    // must take, or the compositor ends the connection (and the program with it). So the window
    // takes any size from the page's up, and the page stays in its middle.
    setMinimumSize(size);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(size);
}

void Window::keyPressEvent(QKeyEvent* event) {
    // Outside a dialog a focused button (or a toolbar's icon action) ignores Enter, which then
    // reaches the window; the user who tabbed to OK or Add expects it to go on. (Pop-ups press
    // their focused button themselves.)
    auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (isEnterKey(event->key()) && focused != nullptr && focused->window() == this && focused->isVisible() &&
        focused->isEnabled()) {
        focused->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Window::closeEvent(QCloseEvent* event) {
    const QString question = m_closeConfirmed || !closeQuestion ? QString() : closeQuestion();
    if (question.isEmpty()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closeAsked && m_closeAsked->isVisible()) return;  // asked already: the answer is awaited
    auto* text = wrapLabel(question, Qt::AlignHCenter, false, nullptr);
    text->setObjectName(QStringLiteral("closeQuestionText"));
    m_closeAsked = showConfirmDialog(
        catalog("quit.title"), catalog("quit.close"), catalog("quit.stay"), text,
        [this](bool close) {
            if (!close) return;
            m_closeConfirmed = true;
            this->close();
        },
        this);
    m_closeAsked->setObjectName(QStringLiteral("closeQuestion"));
}

}  // namespace app
