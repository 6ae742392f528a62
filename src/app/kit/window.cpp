#include "app/kit/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/entries.h"

namespace app {

Window::Window(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("windowRoot"));
    installAccessibility();
    setAttribute(Qt::WA_StyledBackground);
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
    layout()->addWidget(page);
    page->lower();  // pop-ups that are showing stay on top
    page->show();
}

void Window::resizeFixed(QSize size) { setFixedSize(size); }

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

}  // namespace app
