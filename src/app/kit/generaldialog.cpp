/*
 * Builds a modal dialog from a translucent themed background, a bold title, caller-supplied
 * content and one centred dismiss button, hosted in a ModalPopup on the parent window.
 * dialogLayout places these parts by hand from their size hints, and its MinSize reserves the same
 * gaps that Layout leaves. The constructor must create m_win before its closing Refresh, because
 * Refresh queries it. Clicking dismiss runs onDismiss, hides the pop-up, then runs the chained
 * closing callbacks with response false.
 */
#include "app/kit/generaldialog.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/theme.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"

namespace app {
namespace {
int padding() { return static_cast<int>(myTheme{}.Size("padding")); }
}  // namespace

QColor themedBackground::fillColor() const {
    NRGBA c = ToNRGBA(myTheme{}.Color("overlayBackground"));
    // Alpha 230 of 255 leaves the overlay slightly see-through.
    c.A = 230;
    return toQColor(c);
}

void themedBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), fillColor());
}

void dialogLayout::Layout(QSize size) const {
    const int W = size.width();
    const int H = size.height();
    const int p = padding();
    const QSize button = m_cd->m_buttonRow->minimumSizeHint();
    const int h = m_cd->m_label->minimumSizeHint().height();
    m_cd->m_bg->setGeometry(0, 0, W, H);
    if (m_cd->m_icon != nullptr) {
        // This runs only when an icon is set. With h=20 and p=8, s is 64 and the icon sits at
        // x=W-56, y=-8, overhanging the top-right corner by p.
        const int s = 2 * h + 32 - p;
        m_cd->m_icon->setGeometry(W - s + p, -p, s, s);
    }
    const int buttonY = H - 16 - button.height();
    m_cd->m_buttonRow->setGeometry(W / 2 - button.width() / 2, buttonY, button.width(), button.height());
    const int contentY = h + 16;
    const int titleY = 0;
    // With W=300, H=200, p=8, a 30-high button and h=20, buttonY is 154 and the content spans y 36
    // to 146, leaving p above the buttons.
    m_cd->m_content->setGeometry(16, contentY, W - 32, (buttonY - p) - (titleY + h + 16));
    // The title keeps its natural size at the top-left corner.
    m_cd->m_label->setGeometry(0, titleY, m_cd->m_label->sizeHint().width(), h);
}

QSize dialogLayout::MinSize() const {
    const QSize button = m_cd->m_buttonRow->minimumSizeHint();
    const QSize title = m_cd->m_label->minimumSizeHint();
    // A minimum size set on the content counts even where its hint is smaller.
    QSize content = m_cd->m_content->minimumSizeHint().expandedTo(m_cd->m_content->minimumSize());
    // The 32 matches Layout's 16-pixel margins on both sides of the content.
    const int width = std::max({content.width(), button.width(), title.width()}) + 32;
    // Wrapped text is as tall as it needs to be at the dialog's width.
    if (m_cd->m_content->hasHeightForWidth())
        content.setHeight(std::max(content.height(), m_cd->m_content->heightForWidth(width - 32)));
    // The sum mirrors Layout's vertical gaps: title, 16, content, padding, button, 16. For
    // example, content 50, button 30, title 20 and p=8 give 140.
    const int height = content.height() + button.height() + title.height() + padding() + 32;
    return {width, height};
}

customDialog::customDialog(const QString& title, const QString& dismiss, std::function<void()> onDismiss,
                           QWidget* content, Window* parent)
    : m_title(title), m_content(content), m_parent(parent) {
    setObjectName(QStringLiteral("customDialog"));
    m_dismiss = new QPushButton(dismiss);
    m_dismiss->setObjectName(QStringLiteral("dismissButton"));
    // The caller's onDismiss runs before the pop-up hides and before any SetOnClosed callbacks.
    connect(m_dismiss, &QPushButton::clicked, this, [this, onDismiss = std::move(onDismiss)] {
        if (onDismiss) onDismiss();
        hideWithResponse(false);
    });
    // The theme's button colour is transparent: a light grey rectangle backs the button.
    const QSize buttonSize = m_dismiss->sizeHint().expandedTo({80, 0});
    auto* stack = backedButton(m_dismiss, buttonSize, nullptr);
    m_buttonRow = new QWidget;
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    // Stretches on both sides centre the button across the row's full width.
    row->addStretch(1);
    row->addWidget(stack);
    row->addStretch(1);

    // Created as the first child, so the later siblings paint above the background.
    m_bg = new themedBackground(this);
    m_bg->setObjectName(QStringLiteral("dialogBackground"));
    m_content->setParent(this);
    m_buttonRow->setParent(this);
    m_label = new QLabel(m_title, this);
    m_label->setObjectName(QStringLiteral("dialogTitle"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont bold = m_label->font();
    bold.setBold(true);
    m_label->setFont(bold);

    m_win = new ModalPopup(this, parent);
    m_win->setObjectName(QStringLiteral("dialogPopup"));
    m_win->setEscapeButton(m_dismiss);
    describePopup(m_win, m_title, QString());
    Refresh();
}

QSize customDialog::MinSize() const { return m_layout.MinSize(); }

void customDialog::resizeEvent(QResizeEvent*) { m_layout.Layout(size()); }

void customDialog::Refresh() {
    m_layout.Layout(size());
    update();
    if (m_win->isShowing()) m_win->setInnerSize(m_win->innerSize());
}

void customDialog::Resize(QSize size) {
    // Stored so Show can apply it again before showing; {0,0} counts as unset.
    m_desiredSize = size;
    m_win->setInnerSize(size);
    Refresh();
}

void customDialog::SetDismissText(const QString& text) {
    m_dismiss->setText(text);
    Refresh();
}

void customDialog::SetOnClosed(std::function<void()> closed) {
    auto previous = std::move(m_callback);
    // Each call wraps the earlier chain. After SetOnClosed(a) then SetOnClosed(b), a close runs b,
    // then a with the response.
    m_callback = [closed = std::move(closed), previous = std::move(previous)](bool response) {
        if (closed) closed();
        if (previous) previous(response);
    };
}

void customDialog::Show() {
    if (m_desiredSize.width() != 0 || m_desiredSize.height() != 0) m_win->setInnerSize(m_desiredSize);
    m_win->showPopup();
    // Laid out again once shown, at whatever size the dialog has then.
    m_layout.Layout(size());
}

void customDialog::hideWithResponse(bool response) {
    m_win->hidePopup();
    if (m_callback) m_callback(response);
}

customDialog* MyCustomDialog(const QString& title, const QString& dismiss, std::function<void()> onDismiss,
                             QWidget* content, Window* parent) {
    return new customDialog(title, dismiss, std::move(onDismiss), content, parent);
}

void simpleErrorDialog(const QString& title, const QString& message, std::function<void()> callback, Window* window) {
    auto* label = wrapLabel(message, Qt::AlignHCenter, false, nullptr);
    label->setObjectName(QStringLiteral("dialogMessage"));
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    // The callback becomes onDismiss, so it runs when OK is clicked; Hide() alone does not run it.
    auto* dialog = MyCustomDialog(title, QStringLiteral("OK"), std::move(callback), content, window);
    dialog->popup()->setDeleteOnHide(true);
    describePopup(dialog->popup(), title, message, true);
    dialog->Show();
}

}  // namespace app
