#include "app/kit/popup.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QPainter>

#include "app/kit/access.h"
#include "app/kit/entries.h"
#include "app/kit/theme.h"

namespace app {
namespace {

int padding() { return static_cast<int>(myTheme{}.Size("padding")); }

// Shown pop-ups, newest last; only the newest takes input.
std::vector<QPointer<ModalPopup>>& shownPopups() {
    static std::vector<QPointer<ModalPopup>> popups;
    return popups;
}

bool inside(const QObject* obj, const QWidget* ancestor) {
    for (auto* o = obj; o != nullptr; o = o->parent())
        if (o == ancestor) return true;
    return false;
}

// Swallows keyboard and mouse input meant for the window behind the newest pop-up.
class InputGuard : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        ModalPopup* top = ModalPopup::topmost();
        if (top == nullptr || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != top->window()) return false;
        if (inside(widget, top)) {
            if (event->type() != QEvent::KeyPress) return false;
            const auto* press = static_cast<QKeyEvent*>(event);
            const int key = press->key();
            // Tab goes round the pop-up's own widgets: the page behind it would take the step.
            if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) &&
                !(press->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                top->focusNextInside(key == Qt::Key_Tab && !(press->modifiers() & Qt::ShiftModifier));
                return true;
            }
            // Enter presses the pop-up's focused button, as in a dialog.
            auto* pressed = qobject_cast<QPushButton*>(widget);
            if (pressed != nullptr && isEnterKey(key)) {
                pressed->click();
                return true;
            }
            // Escape presses its cancel or dismiss button, as in a dialog.
            QPushButton* escape = top->escapeButton();
            if (key == Qt::Key_Escape && escape != nullptr && escape->isVisibleTo(top) && escape->isEnabled()) {
                escape->click();
                return true;
            }
            return false;
        }
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
                return true;
            case QEvent::FocusIn:
                top->setFocus(Qt::OtherFocusReason);
                return false;
            default:
                return false;
        }
    }
};

// One guard per application object: it is the application's child, so it goes with it, and a
// later application object gets its own.
void installGuard() {
    static QPointer<InputGuard> guard;
    if (guard.isNull() && qApp != nullptr) {
        guard = new InputGuard;
        guard->setParent(qApp);
        qApp->installEventFilter(guard);
    }
}

}  // namespace

ModalPopup::ModalPopup(QWidget* content, QWidget* window)
    : QWidget(window), m_panel(new QWidget(this)), m_content(content) {
    installAccessibility();
    setObjectName(QStringLiteral("modalPopup"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("popupPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_content->setParent(m_panel);
    QWidget::hide();
}

ModalPopup::~ModalPopup() {
    auto& popups = shownPopups();
    std::erase_if(popups, [this](const QPointer<ModalPopup>& p) { return p.isNull() || p == this; });
}

ModalPopup* ModalPopup::topmost() {
    auto& popups = shownPopups();
    std::erase_if(popups, [](const QPointer<ModalPopup>& p) { return p.isNull(); });
    return popups.empty() ? nullptr : popups.back().data();
}

void ModalPopup::setInnerSize(QSize size) {
    m_inner = size;
    if (isVisible()) place();
}

QSize ModalPopup::minInnerSize() const { return m_content->minimumSizeHint().expandedTo(m_content->minimumSize()); }

QSize ModalPopup::innerSize() const { return m_inner ? m_inner->expandedTo(minInnerSize()) : minInnerSize(); }

void ModalPopup::place() {
    auto* win = parentWidget();
    setGeometry(win->rect());
    const int p = padding();
    const QSize inner = innerSize();
    const QSize outer = inner + QSize(2 * p, 2 * p);
    m_panel->setGeometry((width() - outer.width()) / 2, (height() - outer.height()) / 2, outer.width(), outer.height());
    m_content->setGeometry(p, p, inner.width(), inner.height());
}

void ModalPopup::showPopup() {
    installGuard();
    place();
    raise();
    QWidget::show();
    auto& popups = shownPopups();
    std::erase_if(popups, [this](const QPointer<ModalPopup>& p) { return p.isNull() || p == this; });
    popups.emplace_back(this);
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && focused->window() == window() && !inside(focused, this)) m_focusBefore = focused;
    focusFirstChild();
}

void ModalPopup::focusFirstChild() {
    // Keyboard input goes to the pop-up: its first focusable widget, or the pop-up itself.
    if (m_focusWidget && m_focusWidget->isVisibleTo(m_content) && m_focusWidget->isEnabled()) {
        m_focusWidget->setFocus(Qt::PopupFocusReason);
        return;
    }
    if (m_focusFirstChild) {
        for (QWidget* child : m_content->findChildren<QWidget*>()) {
            if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(m_content) && child->isEnabled()) {
                child->setFocus(Qt::PopupFocusReason);
                return;
            }
        }
    }
    setFocus(Qt::PopupFocusReason);
}

void ModalPopup::focusNextInside(bool forward) {
    std::vector<QWidget*> chain;
    for (QWidget* w = m_content->nextInFocusChain(); w != nullptr && w != m_content; w = w->nextInFocusChain())
        if (inside(w, m_content) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_content) && w->isEnabled())
            chain.push_back(w);
    if (chain.empty()) {
        setFocus(Qt::OtherFocusReason);
        return;
    }
    const auto n = static_cast<std::ptrdiff_t>(chain.size());
    const auto at = std::find(chain.begin(), chain.end(), QApplication::focusWidget()) - chain.begin();
    const std::ptrdiff_t next = at == n ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
    chain[static_cast<size_t>(next)]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void ModalPopup::hidePopup() {
    const bool wasShown = isVisible();
    auto& popups = shownPopups();
    std::erase_if(popups, [this](const QPointer<ModalPopup>& p) { return p.isNull() || p == this; });
    ModalPopup* top = topmost();
    if (wasShown) {
        // The keyboard goes back where it was (the field or the dialog the pop-up answered),
        // unless that is gone or lies behind another pop-up, which then takes it. It moves
        // before the hiding, which would otherwise hand it on by tabbing (and select a field's text).
        QWidget* back = m_focusBefore.data();
        if (back != nullptr && (!back->isVisible() || !back->isEnabled() || (top != nullptr && !inside(back, top))))
            back = nullptr;
        if (back != nullptr)
            back->setFocus(Qt::OtherFocusReason);
        else if (top != nullptr)
            top->focusFirstChild();
    }
    QWidget::hide();
    if (wasShown) emit hidden();
    if (m_deleteOnHide) deleteLater();
}

void ModalPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), myTheme{}.Color("shadow"));
}

ModalPopup* newPopup(QWidget* content, QWidget* window, const QString& name, QSize size) {
    auto* popup = new ModalPopup(content, window);
    popup->setObjectName(name);
    popup->setInnerSize(size);
    popup->setDeleteOnHide(true);
    return popup;
}

}  // namespace app
