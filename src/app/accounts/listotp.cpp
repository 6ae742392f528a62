#include "app/accounts/listotp.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>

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

    connect(m_copy, &QPushButton::clicked, this, &OtpCard::copyClicked);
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
        if (m_create) m_create(card);
        m_pool.push_back(card);
    }
    for (OtpCard* card : m_pool) {
        card->setRow(-1);
        card->hide();
    }
}

void AccountList::updateRange() {
    const int64_t total = m_length * m_rowHeight;
    const int64_t max = std::max<int64_t>(0, total - viewport()->height());
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX)));
    verticalScrollBar()->setPageStep(viewport()->height());
}

void AccountList::layoutCards(bool all) {
    ensurePool();
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    const int width = viewport()->width();
    const auto n = static_cast<int64_t>(m_pool.size());
    int64_t first = offset / m_rowHeight;
    int64_t last = m_length == 0 ? -1 : std::min<int64_t>(m_length - 1, (offset + height - 1) / m_rowHeight);
    for (OtpCard* card : m_pool)
        if (card->row() >= 0 && (card->row() < first || card->row() > last)) {
            card->setRow(-1);
            card->hide();
        }
    for (int64_t row = first; row <= last; ++row) {
        OtpCard* card = m_pool[static_cast<size_t>(row % n)];
        const QRect geometry(0, static_cast<int>(row * m_rowHeight - offset), width, m_rowHeight);
        if (card->geometry() != geometry) card->setGeometry(geometry);
        const bool fresh = card->row() != row;
        if (fresh) card->setRow(row);
        if ((fresh || all) && m_update) m_update(row, card);
        if (card->isHidden()) card->show();
    }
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
