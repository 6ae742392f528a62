#include "app/accounts/listotp.h"

#include <algorithm>
#include <climits>
#include <map>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

#include "app/kit/entries.h"
#include "app/kit/images.h"
#include "app/kit/theme.h"

namespace app {
namespace {

// Card geometry: the title and subtitle rows above the content, as the card template gives them.
constexpr int kInset = 2;         // the card's shadow margin inside its row
constexpr int kTitleTop = 10;     // inset plus twice the padding
constexpr int kTitleHeight = 30;  // heading text
constexpr int kSubtitleTop = 44;  // title row plus padding
constexpr int kSubtitleHeight = 22;
constexpr int kContentLeft = 6;     // inset plus padding
constexpr int kContentTop = 78;     // subtitle row plus twice the padding
constexpr int kContentHeight = 36;  // the template's one button
constexpr int kBottom = 6;
constexpr int kNameLeft = -4;  // content positions of the account name and the button column
constexpr int kButtonsLeft = 260;
constexpr int kButtonsGap = 4;  // the issuer and the name stop this far short of the buttons

template <typename Label = QLabel>
Label* textLabel(QWidget* parent, int pixelSize, bool bold) {
    auto* label = new Label(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    label->setFont(f);
    return label;
}

QPushButton* iconButton(const char* icon, const char* name, QWidget* parent) {
    auto* btn = new QPushButton(parent);
    btn->setObjectName(QString::fromLatin1(name));
    btn->setIcon(themeIcon(icon));
    btn->setIconSize({20, 20});
    btn->setToolTip(iconLabel(icon));
    btn->setAccessibleName(iconLabel(icon));
    btn->setFocusPolicy(Qt::NoFocus);
    btn->setFlat(true);  // no frame, no padding: the icon fills the button
    return btn;
}

// A card reads as an item of the account list, named by its account and code; its labels are
// covered by that name, so only its visible buttons are its children.
class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(OtpCard* card) : QAccessibleWidget(card, QAccessible::ListItem) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return card()->spokenName();
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = card()->isCurrent();
        s.focusable = true;
        return s;
    }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        // The list, not its viewport: the items are the list's own children.
        for (QWidget* w = card()->parentWidget(); w != nullptr; w = w->parentWidget())
            if (auto* list = qobject_cast<AccountList*>(w)) return QAccessible::queryAccessibleInterface(list);
        return QAccessibleWidget::parent();
    }
    [[nodiscard]] int childCount() const override { return static_cast<int>(buttons().size()); }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        const auto shown = buttons();
        if (index < 0 || index >= static_cast<int>(shown.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(shown[static_cast<size_t>(index)]);
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        const auto shown = buttons();
        const auto at = std::find(shown.begin(), shown.end(), child->object());
        return at == shown.end() ? -1 : static_cast<int>(at - shown.begin());
    }

private:
    [[nodiscard]] OtpCard* card() const { return static_cast<OtpCard*>(widget()); }
    [[nodiscard]] std::vector<QObject*> buttons() const {
        std::vector<QObject*> shown;
        for (QPushButton* b :
             {card()->errorButton(), card()->copyButton(), card()->nextButton(), card()->deleteButton()})
            if (b->isVisibleTo(card())) shown.push_back(b);
        return shown;
    }
};

// A row out of view has no card; a reader still counts it, so that a card's place in the list
// reads as its place among all the accounts ("12 of 40"), not among the few cards in view.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(AccountList* list, int64_t row) : m_list(list), m_row(row) {}

    [[nodiscard]] bool isValid() const override { return !m_list.isNull() && m_row < m_list->length(); }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? m_list->rowName(m_row) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    [[nodiscard]] QRect rect() const override {
        if (!isValid()) return {};
        const QWidget* viewport = m_list->viewport();
        const auto top = m_row * m_list->rowHeight() - m_list->verticalScrollBar()->value();
        const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
        return {origin.x(), static_cast<int>(std::clamp<int64_t>(origin.y() + top, INT32_MIN / 2, INT32_MAX / 2)),
                viewport->width(), m_list->rowHeight()};
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        s.offscreen = true;
        s.selectable = true;
        return s;
    }

private:
    QPointer<AccountList> m_list;
    int64_t m_row;
};

// The list reads as a list of every account, top to bottom (not the viewport and scroll bars
// the scroll area has inside): a row in view is its card, the others stand in for theirs.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(AccountList* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~ListAccessible() override {
        for (const auto& [row, id] : m_rows) QAccessible::deleteAccessibleInterface(id);
    }
    ListAccessible(const ListAccessible&) = delete;
    ListAccessible& operator=(const ListAccessible&) = delete;
    ListAccessible(ListAccessible&&) = delete;
    ListAccessible& operator=(ListAccessible&&) = delete;

    [[nodiscard]] int childCount() const override {
        return static_cast<int>(std::min<int64_t>(list()->length(), INT32_MAX));
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (OtpCard* card = list()->cardAt(index)) return QAccessible::queryAccessibleInterface(card);
        // Made once per row and kept (the accessibility cache owns it) until the list goes.
        const auto known = m_rows.find(index);
        if (known != m_rows.end())
            if (QAccessibleInterface* row = QAccessible::accessibleInterface(known->second)) return row;
        auto* row = new RowAccessible(list(), index);
        m_rows[index] = QAccessible::registerAccessibleInterface(row);
        return row;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        if (auto* card = qobject_cast<OtpCard*>(child->object()))
            return card->row() >= 0 && card->parentWidget() == list()->viewport() ? static_cast<int>(card->row()) : -1;
        for (const auto& [row, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == child) return static_cast<int>(row);
        return -1;
    }

private:
    [[nodiscard]] AccountList* list() const { return static_cast<AccountList*>(widget()); }
    mutable std::map<int64_t, QAccessible::Id> m_rows;
};

QAccessibleInterface* listFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("app::OtpCard")) return new CardAccessible(static_cast<OtpCard*>(object));
    if (key == QLatin1String("app::AccountList")) return new ListAccessible(static_cast<AccountList*>(object));
    return nullptr;
}

void installListAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&listFactory);
}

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

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // As QLabel draws plain text: a right-to-left text takes the mirrored alignment.
    const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int flags = static_cast<int>(QStyle::visualAlignment(direction, alignment())) |
                      (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shownText(), foregroundRole());
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void StatusDot::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(rect());
}

OtpCard::OtpCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("otpCard"));
    m_title = textLabel(this, 24, true);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_subtitle = textLabel<ElidedLabel>(this, 18, false);
    m_subtitle->setObjectName(QStringLiteral("cardSubtitle"));

    m_dot = new StatusDot(this);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    placeInContent(m_dot, {268, -55, 16, 16});
    m_errorBtn = new QPushButton(this);
    m_errorBtn->setObjectName(QStringLiteral("errorButton"));
    m_errorBtn->setFocusPolicy(Qt::NoFocus);
    m_errorBtn->setToolTip(iconLabel("error"));
    m_errorBtn->setAccessibleName(iconLabel("error"));
    // No text, no icon: a transparent button lying over the dot.
    m_errorBtn->setProperty("clickArea", true);
    placeInContent(m_errorBtn, {260, -62, 32, 32});
    m_copy = iconButton("contentCopy", "copyButton", this);
    placeInContent(m_copy, {260, -62, 32, 32});
    m_next = iconButton("mediaReplay", "nextButton", this);
    placeInContent(m_next, {260, -32, 32, 32});
    m_delete = iconButton("delete", "deleteButton", this);
    placeInContent(m_delete, {260, 0, 32, 32});
    m_account = textLabel<ElidedLabel>(this, 14, false);
    m_account->setObjectName(QStringLiteral("accountName"));
    placeInContent(m_account, {kNameLeft, -12, 100, 20});
    for (QWidget* w : std::initializer_list<QWidget*>{m_dot, m_errorBtn, m_copy, m_next, m_delete, m_account})
        w->hide();
    // The card's own name speaks for its labels. A name of their own keeps every change of their
    // text (each card's code, every 30 seconds) from reaching a screen reader: only the card
    // with the keyboard tells of its new code.
    m_title->setAccessibleName(QStringLiteral("code"));
    m_subtitle->setAccessibleName(QStringLiteral("issuer"));
    m_account->setAccessibleName(QStringLiteral("account"));
    setFocusPolicy(Qt::NoFocus);

    // The copy is made as the button goes down: on Wayland a clear of the clipboard counts only
    // with input newer than the copy's, and the button's release is that input.
    connect(m_copy, &QPushButton::pressed, this, &OtpCard::copyClicked);
    connect(m_next, &QPushButton::clicked, this, &OtpCard::nextClicked);
    connect(m_delete, &QPushButton::clicked, this, &OtpCard::deleteClicked);
    connect(m_errorBtn, &QPushButton::clicked, this, &OtpCard::errorClicked);
}

QPoint OtpCard::contentOrigin() { return {kContentLeft, kContentTop}; }

int OtpCard::cardHeight() { return kContentTop + kContentHeight + kBottom; }

void OtpCard::placeInContent(QWidget* widget, QRect box) { widget->setGeometry(box.translated(contentOrigin())); }

void OtpCard::resizeEvent(QResizeEvent*) {
    const int w = width() - 2 * kTitleTop;
    m_title->setGeometry(kTitleTop, kTitleTop, w, kTitleHeight);
    // The issuer stops short of the button column; a longer one ends with "…".
    const int subtitleWidth = std::min(w, kContentLeft + kButtonsLeft - kButtonsGap - kTitleTop);
    m_subtitle->setGeometry(kTitleTop, kSubtitleTop, subtitleWidth, kSubtitleHeight);
}

void OtpCard::setTitle(const QString& text) {
    if (m_title->text() != text) m_title->setText(text);
}

void OtpCard::setSubtitle(const QString& text) {
    if (m_subtitle->text() != text) m_subtitle->setText(text);
}

void OtpCard::setAccountName(const QString& name) {
    if (m_account->text() == name) return;
    m_account->setText(name);
    // A longer name is drawn whole, up to the buttons at the right, and ends with "…" there.
    const int width = std::clamp(m_account->sizeHint().width(), 100, kButtonsLeft - kNameLeft - kButtonsGap);
    if (m_account->width() != width) m_account->resize(width, m_account->height());
}

void OtpCard::setDotColor(const QColor& color) { m_dot->setColor(color); }

void OtpCard::setSpokenName(const QString& name) {
    if (name == m_spoken) return;
    m_spoken = name;
    // A new code or account: "copied" was about the old one.
    for (QWidget* w : std::initializer_list<QWidget*>{this, m_copy})
        if (!w->accessibleDescription().isEmpty()) w->setAccessibleDescription(QString());
    if (hasFocus()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void OtpCard::setActionNames(const QString& copy, const QString& next, const QString& remove, const QString& error) {
    const std::pair<QPushButton*, const QString*> names[] = {
        {m_copy, &copy}, {m_next, &next}, {m_delete, &remove}, {m_errorBtn, &error}};
    for (const auto& [button, name] : names)
        if (button->accessibleName() != *name) button->setAccessibleName(*name);
}

void OtpCard::setCurrent(bool current) {
    if (current == m_current) return;
    m_current = current;
    setFocusPolicy(current ? Qt::StrongFocus : Qt::NoFocus);
    for (QPushButton* b : {m_errorBtn, m_copy, m_next, m_delete})
        b->setFocusPolicy(current ? Qt::TabFocus : Qt::NoFocus);
}

bool OtpCard::press(QPushButton* button) {
    if (button == nullptr || !button->isVisibleTo(this) || !button->isEnabled()) return false;
    button->click();
    return true;
}

void OtpCard::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void OtpCard::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void OtpCard::setError(std::optional<global::Error> error) {
    m_error = std::move(error);
    const bool show = m_kind == Kind::push && m_error.has_value();
    if (m_errorBtn->isVisibleTo(this) != show) m_errorBtn->setVisible(show);
}

void OtpCard::setNextEnabled(bool enabled) {
    if (m_next->isEnabled() != enabled) m_next->setEnabled(enabled);
}

void OtpCard::setKind(Kind kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    std::vector<QWidget*> shown;
    switch (kind) {
        case Kind::push:
            shown = {m_dot, m_errorBtn, m_delete, m_account};
            break;
        case Kind::totp:
            shown = {m_copy, m_delete, m_account};
            break;
        case Kind::hotp:
            shown = {m_next, m_copy, m_delete, m_account};
            break;
        case Kind::none:
            break;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_dot, m_errorBtn, m_copy, m_next, m_delete, m_account})
        if (std::find(shown.begin(), shown.end(), w) == shown.end()) w->hide();
    // Raising in drawing order puts the last one on top.
    for (QWidget* w : shown) {
        w->raise();
        if (w != m_errorBtn) w->show();
    }
    if (kind == Kind::push) setError(m_error);
}

void OtpCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(0, 1), 4, 4);
    painter.fillPath(shadow, myTheme{}.Color("shadow"));
    QPainterPath face;
    face.addRoundedRect(card, 4, 4);
    painter.fillPath(face, myTheme{}.Color("background"));
    // The card with the keyboard shows it, however it got it (the page's first focus included):
    // the keys of the list act on this one.
    if (hasFocus()) {
        painter.setPen(QPen(myTheme{}.Color("focus"), 2));
        painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), 4, 4);
    }
}

AccountList::AccountList(Length length, CreateCard create, UpdateRow update, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_lengthFn(std::move(length)),
      m_create(std::move(create)),
      m_update(std::move(update)),
      m_rowHeight(OtpCard::cardHeight()) {
    setObjectName(QStringLiteral("otpList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setObjectName(QStringLiteral("otpListViewport"));
    installListAccessibility();
    // The list itself takes the keyboard only when its selected card went out of view under it.
    setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(m_rowHeight / 4);
    m_length = m_lengthFn ? m_lengthFn() : 0;
    updateRange();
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
    const int64_t total = m_length * m_rowHeight;
    const int64_t max = std::max<int64_t>(0, total - viewport()->height());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX)));
    verticalScrollBar()->setPageStep(viewport()->height());
}

bool AccountList::holdsFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && (focused == this || isAncestorOf(focused));
}

void AccountList::layoutCards(bool all) {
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
    int64_t first = offset / m_rowHeight;
    int64_t last = m_length == 0 ? -1 : std::min<int64_t>(m_length - 1, (offset + height - 1) / m_rowHeight);
    for (OtpCard* card : m_pool)
        if (card->row() >= 0 && (card->row() < first || card->row() > last)) {
            release(card);
            card->setRow(-1);
            card->hide();
        }
    for (int64_t row = first; row <= last; ++row) {
        OtpCard* card = m_pool[static_cast<size_t>(row % n)];
        const QRect geometry(0, static_cast<int>(row * m_rowHeight - offset), width, m_rowHeight);
        if (card->geometry() != geometry) card->setGeometry(geometry);
        const bool fresh = card->row() != row;
        if (fresh) {
            release(card);
            card->setRow(row);
        }
        if ((fresh || all) && m_update) m_update(row, card);
        if (card->isHidden()) card->show();
    }
    settleCurrent(hadFocus);
}

void AccountList::settleCurrent(bool hadFocus) {
    if (m_length == 0) {
        m_current = -1;
    } else {
        // The rows wholly in view; a viewport lower than one row has only the top one.
        const int64_t offset = verticalScrollBar()->value();
        const int64_t height = viewport()->height();
        int64_t first = (offset + m_rowHeight - 1) / m_rowHeight;
        int64_t last = (offset + height) / m_rowHeight - 1;
        last = std::min(last, m_length - 1);
        if (first > last) first = last = std::min(offset / m_rowHeight, m_length - 1);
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
    if (m_length == 0) {
        m_current = -1;
        m_focusPending = focus;
        return;
    }
    m_current = std::clamp<int64_t>(row, 0, m_length - 1);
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
    if (!m_pool.empty()) layoutCards(false);
}

bool AccountList::navigate(int key, Qt::KeyboardModifiers modifiers, bool keyboardReason) {
    if (!isNavigationKey(key) || (modifiers & ~Qt::KeypadModifier) != Qt::NoModifier || m_length == 0) return false;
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
            row = m_length - 1;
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

void AccountList::Refresh() {
    const int64_t length = m_lengthFn ? m_lengthFn() : 0;
    if (length != m_length) {
        m_length = length;
        updateRange();
    }
    layoutCards(true);
}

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
    layoutCards(false);
}

void AccountList::scrollContentsBy(int, int dy) {
    // The cards in view move with their pixels; only rows that come into view are filled.
    viewport()->scroll(0, dy);
    layoutCards(false);
}

}  // namespace app
