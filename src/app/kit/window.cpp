#include "app/kit/window.h"

#include <QVBoxLayout>

namespace app {

Window::Window(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("windowRoot"));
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

}  // namespace app
