/*
 * Builds and shows a confirmation pop-up: a centred title, the caller's content reparented beneath
 * it, and a centred row with the dismiss button before the confirm button. The pop-up is sized to
 * the body's height at 260 pixels wide, described to screen readers from the title and the
 * content's label texts, and returned already shown. Either button hides it, then passes its
 * answer to `answered`.
 */
#include "app/kit/confirm.h"

#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/images.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"

namespace app {

ModalPopup* showConfirmDialog(const QString& title, const QString& confirm, const QString& dismiss, QWidget* content,
                              std::function<void(bool)> answered, Window* window) {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("confirmBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    auto* heading = wrapLabel(title, Qt::AlignHCenter, true, body);
    heading->setObjectName(QStringLiteral("confirmTitle"));
    column->addWidget(heading);
    content->setParent(body);
    column->addWidget(content);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* no = button(dismiss, Importance::medium, body);
    no->setObjectName(QStringLiteral("confirmNo"));
    no->setIcon(themeIcon("cancel"));
    auto* yes = button(confirm, Importance::high, body);
    yes->setObjectName(QStringLiteral("confirmYes"));
    yes->setIcon(themeIcon("confirm"));
    row->addStretch(1);
    row->addWidget(no);
    row->addWidget(yes);
    row->addStretch(1);
    column->addLayout(row);

    auto* popup = new ModalPopup(body, window);
    popup->setObjectName(QStringLiteral("confirmDialog"));
    body->setMinimumWidth(260);
    // When the body reports no height for a width (zero or less), its size hint's height is used
    // instead.
    popup->setInnerSize({260, body->heightForWidth(260) > 0 ? body->heightForWidth(260) : body->sizeHint().height()});
    popup->setDeleteOnHide(true);
    popup->setEscapeButton(no);
    // Read as a dialog named by its question; the first button, the safe answer, takes the keyboard.
    QStringList message;
    // The content's own text comes first when it is itself a label, then each non-empty child
    // label's text.
    if (auto* label = qobject_cast<QLabel*>(content)) message << label->text();
    for (QLabel* label : content->findChildren<QLabel*>())
        if (!label->text().isEmpty()) message << label->text();
    describePopup(popup, title, message.join(QLatin1Char(' ')));
    // Held in a shared pointer so that both button handlers reach the one callback; an empty
    // callback means a button only hides the pop-up.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(answered));
    auto answer = [popup, shared](bool response) {
        popup->hidePopup();
        if (*shared) (*shared)(response);
    };
    // With the pop-up as the connection's context, these handlers are removed once the pop-up is
    // deleted.
    QObject::connect(no, &QPushButton::clicked, popup, [answer] { answer(false); });
    QObject::connect(yes, &QPushButton::clicked, popup, [answer] { answer(true); });
    popup->showPopup();
    return popup;
}

}  // namespace app
