#include "app/accounts/otpcard.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>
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

}  // namespace app
