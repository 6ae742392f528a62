#include "app/accounts/listotp.h"

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include "app/accounts/listaccess.h"
#include "app/kit/entries.h"
#include "app/kit/theme.h"

namespace app {
namespace {

bool isNavigationKey(int key) {
    switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

}  // namespace

AccountList::AccountList(AccountListModel* model, CreateCard create, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_create(std::move(create)), m_rowHeight(OtpCard::cardHeight()) {
    setObjectName(QStringLiteral("otpList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setObjectName(QStringLiteral("otpListViewport"));
    installListAccessibility();
    // The list itself takes the keyboard only when its selected card went out of view under it.
    setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(m_rowHeight / 4);
    // The model says what changed; the cards in view follow. It has no rows in the middle to
    // insert or move for us, so any change of rows re-binds every card.
    connect(m_model, &QAbstractItemModel::modelReset, this, &AccountList::rowsChanged);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &AccountList::rowsChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &AccountList::rowsChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &AccountList::rowsChanged);
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& top, const QModelIndex& bottom) { layoutCards(top.row(), bottom.row()); });
    updateRange();
}

void AccountList::rowsChanged() {
    updateRange();
    layoutCards(0, length() - 1);
}

void AccountList::fill(int64_t row, OtpCard* card) const {
    const AccountRow r = m_model->row(row);
    card->account = r.account;
    card->code = r.code;
    card->setKind(r.kind);
    card->setAccountName(r.accountName);
    if (r.kind == AccountKind::push) {
        card->setDotColor(toQColor(r.server.Color));
        card->setError(r.server.Error);
    }
    if (r.kind == AccountKind::hotp) card->setNextEnabled(r.nextEnabled);
    card->setTitle(r.title);
    card->setSubtitle(r.issuer);
    card->setActionNames(r.copyName, r.nextName, r.deleteName, r.errorName);
    card->setSpokenName(r.spokenName);
}

void AccountList::ensurePool() {
    const int needed = viewport()->height() / m_rowHeight + 2;
    if (static_cast<int>(m_pool.size()) >= needed) return;
    // The ring of cards changes size: every card is bound afresh.
    while (static_cast<int>(m_pool.size()) < needed) {
        auto* card = new OtpCard(viewport());
        card->hide();
        card->installEventFilter(this);
        for (QPushButton* b : {card->errorButton(), card->copyButton(), card->nextButton(), card->deleteButton()})
            b->installEventFilter(this);
        if (m_create) m_create(card);
        m_pool.push_back(card);
    }
    for (OtpCard* card : m_pool) {
        card->setRow(-1);
        card->setCurrent(false);
        card->hide();
    }
}

void AccountList::updateRange() {
    const int64_t total = length() * m_rowHeight;
    const int64_t max = std::max<int64_t>(0, total - viewport()->height());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX)));
    verticalScrollBar()->setPageStep(viewport()->height());
}

bool AccountList::holdsFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && (focused == this || isAncestorOf(focused));
}

void AccountList::layoutCards(int64_t first, int64_t last) {
    const bool hadFocus = holdsFocus();
    // A card that goes out of view or shows another row hands the keyboard to the list first,
    // not to the next widget of the window (which a screen reader would read out in passing).
    auto release = [this, hadFocus](OtpCard* card) {
        const QWidget* focused = QApplication::focusWidget();
        if (hadFocus && (focused == card || card->isAncestorOf(focused))) setFocus(Qt::OtherFocusReason);
    };
    if (static_cast<int>(m_pool.size()) < viewport()->height() / m_rowHeight + 2)
        for (OtpCard* card : m_pool) release(card);
    ensurePool();
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    const int width = viewport()->width();
    const auto n = static_cast<int64_t>(m_pool.size());
    const int64_t length = this->length();
    const int64_t top = offset / m_rowHeight;
    const int64_t bottom = length == 0 ? -1 : std::min<int64_t>(length - 1, (offset + height - 1) / m_rowHeight);
    for (OtpCard* card : m_pool)
        if (card->row() >= 0 && (card->row() < top || card->row() > bottom)) {
            release(card);
            card->setRow(-1);
            card->hide();
        }
    for (int64_t row = top; row <= bottom; ++row) {
        OtpCard* card = m_pool[static_cast<size_t>(row % n)];
        const QRect geometry(0, static_cast<int>(row * m_rowHeight - offset), width, m_rowHeight);
        if (card->geometry() != geometry) card->setGeometry(geometry);
        const bool fresh = card->row() != row;
        if (fresh) {
            release(card);
            card->setRow(row);
        }
        if (fresh || (row >= first && row <= last)) fill(row, card);
        if (card->isHidden()) card->show();
    }
    settleCurrent(hadFocus);
}

void AccountList::settleCurrent(bool hadFocus) {
    const int64_t length = this->length();
    if (length == 0) {
        m_current = -1;
    } else {
        // The rows wholly in view; a viewport lower than one row has only the top one.
        const int64_t offset = verticalScrollBar()->value();
        const int64_t height = viewport()->height();
        int64_t first = (offset + m_rowHeight - 1) / m_rowHeight;
        int64_t last = (offset + height) / m_rowHeight - 1;
        last = std::min(last, length - 1);
        if (first > last) first = last = std::min(offset / m_rowHeight, length - 1);
        m_current = std::clamp<int64_t>(m_current < 0 ? first : m_current, first, last);
    }
    OtpCard* current = nullptr;
    for (OtpCard* card : m_pool) {
        const bool isCurrent = card->row() >= 0 && card->row() == m_current;
        card->setCurrent(isCurrent);
        if (isCurrent) current = card;
    }
    if (current == nullptr || !(hadFocus || m_focusPending)) return;
    m_focusPending = false;
    const QWidget* focused = QApplication::focusWidget();
    if (focused == current || current->isAncestorOf(focused)) return;
    current->setFocus(m_focusReason);
    m_focusReason = Qt::OtherFocusReason;
}

void AccountList::setCurrentRow(int64_t row, bool focus) {
    if (length() == 0) {
        m_current = -1;
        m_focusPending = focus;
        return;
    }
    m_current = std::clamp<int64_t>(row, 0, length() - 1);
    // Into view, the least scroll that shows it whole.
    const int64_t top = m_current * m_rowHeight;
    const int64_t offset = verticalScrollBar()->value();
    const int64_t height = viewport()->height();
    int64_t target = offset;
    if (top < offset)
        target = top;
    else if (top + m_rowHeight > offset + height)
        target = top + m_rowHeight - height;
    m_focusPending = focus;
    if (target != offset) verticalScrollBar()->setValue(static_cast<int>(std::clamp<int64_t>(target, 0, INT32_MAX)));
    // Laid out now (the scroll has already done it, but an unmoved list needs the selection moved).
    if (!m_pool.empty()) layoutCards();
}

bool AccountList::navigate(int key, Qt::KeyboardModifiers modifiers, bool keyboardReason) {
    if (!isNavigationKey(key) || (modifiers & ~Qt::KeypadModifier) != Qt::NoModifier || length() == 0) return false;
    const int64_t page = std::max<int64_t>(1, viewport()->height() / m_rowHeight);
    int64_t row = m_current < 0 ? 0 : m_current;
    switch (key) {
        case Qt::Key_Up:
            --row;
            break;
        case Qt::Key_Down:
            ++row;
            break;
        case Qt::Key_PageUp:
            row -= page;
            break;
        case Qt::Key_PageDown:
            row += page;
            break;
        case Qt::Key_Home:
            row = 0;
            break;
        case Qt::Key_End:
            row = length() - 1;
            break;
        default:
            break;
    }
    if (keyboardReason) m_focusReason = Qt::TabFocusReason;
    setCurrentRow(row, true);
    return true;
}

void AccountList::keyPressEvent(QKeyEvent* event) {
    if (navigate(event->key(), event->modifiers(), true)) return;
    QAbstractScrollArea::keyPressEvent(event);
}

bool AccountList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QAbstractScrollArea::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    auto* card = qobject_cast<OtpCard*>(widget);
    if (card == nullptr) card = qobject_cast<OtpCard*>(widget->parentWidget());
    if (card == nullptr) return false;
    const auto* press = static_cast<QKeyEvent*>(event);
    const int key = press->key();
    if (navigate(key, press->modifiers(), true)) return true;
    const Qt::KeyboardModifiers mods = press->modifiers() & ~Qt::KeypadModifier;
    // Keys of the selected card; on one of its buttons Enter and Space press that button.
    if (press->matches(QKeySequence::Copy)) {
        card->press(card->copyButton());
        return true;
    }
    if (key == Qt::Key_Delete && mods == Qt::NoModifier) {
        card->press(card->deleteButton());
        return true;
    }
    if (widget != card) return false;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        card->press(card->copyButton());
        return true;
    }
    // By the key's place: "т" on a Russian layout.
    if (isLetterKey(*press, Qt::Key_N, QChar(0x0442), kXkbKeycodeN)) {
        card->press(card->nextButton());
        return true;
    }
    return false;
}

void AccountList::Refresh() { m_model->refresh(); }

OtpCard* AccountList::cardAt(int64_t row) const {
    for (OtpCard* card : m_pool)
        if (card->row() == row) return card;
    return nullptr;
}

std::vector<OtpCard*> AccountList::visibleCards() const {
    std::vector<OtpCard*> cards;
    for (OtpCard* card : m_pool)
        if (card->row() >= 0) cards.push_back(card);
    std::sort(cards.begin(), cards.end(), [](OtpCard* a, OtpCard* b) { return a->row() < b->row(); });
    return cards;
}

void AccountList::scrollToRow(int64_t row) {
    verticalScrollBar()->setValue(static_cast<int>(std::min<int64_t>(row * m_rowHeight, INT32_MAX)));
}

void AccountList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    layoutCards();
}

void AccountList::scrollContentsBy(int, int dy) {
    // The cards in view move with their pixels; only rows that come into view are filled.
    viewport()->scroll(0, dy);
    layoutCards();
}

}  // namespace app
