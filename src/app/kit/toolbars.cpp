#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/images.h"
#include "app/kit/popup.h"
#include "app/kit/theme.h"
#include "app/kit/toolbars.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"

namespace app {
namespace {

// The error's text reaches down to the window's bottom margin, below the toolbar.
constexpr int kErrorTextHeight = 270;

QAction* iconAction(QToolBar* bar, const char* icon, const char* objectName) {
    auto* action = bar->addAction(themeIcon(icon), iconLabel(icon));
    action->setObjectName(QString::fromLatin1(objectName));
    action->setToolTip(iconLabel(icon));
    return action;
}

}  // namespace

void keyboardReachable(QToolBar* bar) {
    for (QAction* action : bar->actions())
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
            button->setFocusPolicy(Qt::TabFocus);
}

QLabel* newToolbarLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("toolbarLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QToolBar* goBackToolBar(const QString& title, std::function<void()> onBack) {
    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("backToolbar"));
    auto* back = iconAction(bar, "arrowBack", "backAction");
    bar->addWidget(newToolbarLabel(title, bar));
    bar->addWidget(hSpacer(bar));
    keyboardReachable(bar);
    QObject::connect(back, &QAction::triggered, bar, [onBack = std::move(onBack)] {
        if (onBack) onBack();
    });
    return bar;
}

QToolBar* goErrToolBar(const QString& copyText, std::function<void()> onBack, Window* window,
                       std::chrono::milliseconds flashDuration) {
    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("errorToolbar"));

    auto* copied = markdownLabel(catalog("custbar.dublicate"), nullptr, true);
    copied->setObjectName(QStringLiteral("copiedText"));
    auto* flash = new ModalPopup(copied, window);
    flash->setObjectName(QStringLiteral("copiedFlash"));
    flash->setInnerSize({130, 40});
    // Showing it moves the keyboard onto it, so a screen reader says "Copied".
    describePopup(flash, copied->accessibleName().isEmpty() ? copied->text() : copied->accessibleName(), QString(),
                  true);
    // The flash lies over the window, not the page: it goes with its toolbar.
    QObject::connect(bar, &QObject::destroyed, flash, &QObject::deleteLater);

    auto* back = iconAction(bar, "arrowBack", "backAction");
    auto* copy = iconAction(bar, "contentCopy", "copyAction");
    bar->addWidget(hSpacer(bar));
    keyboardReachable(bar);

    QObject::connect(back, &QAction::triggered, bar, [onBack = std::move(onBack)] {
        if (onBack) onBack();
    });
    QObject::connect(copy, &QAction::triggered, bar, [copyText, flash, flashDuration] {
        QGuiApplication::clipboard()->setText(copyText);
        flash->showPopup();
        // Each tap hides the flash on its own schedule; a second tap does not extend the first.
        QTimer::singleShot(flashDuration, flash, [flash] { flash->hidePopup(); });
    });
    return bar;
}

void errorPage(const QString& message, const std::optional<global::Error>& error, std::function<void()> onBack,
               Window* window, std::chrono::milliseconds flashDuration) {
    QString copyText = message;
    if (error) copyText += QStringLiteral(" ") + QString::fromStdString(error->message());

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("errorPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(goErrToolBar(copyText, std::move(onBack), window, flashDuration));
    auto* body = new QWidget(page);
    layout->addWidget(body, 1);

    auto* heading = markdownLabel(catalog("error.header"), body);
    heading->setObjectName(QStringLiteral("errorHeader"));
    place(heading, {90, 40, 200, 50});
    auto* text = wrapLabel(message, Qt::AlignHCenter, true, body);
    text->setObjectName(QStringLiteral("errorMessage"));
    place(text, {20, 90, 260, 50});
    if (error) {
        // A server's message can be megabytes long: the page shows its beginning, the copy keeps it
        // whole. It reads like a label but scrolls and breaks a word longer than a line (a token,
        // an address) anywhere, so no message runs off the page or is cut through a glyph.
        auto* detail = new QPlainTextEdit(body);
        detail->setObjectName(QStringLiteral("errorText"));
        detail->setReadOnly(true);
        detail->setFrameShape(QFrame::NoFrame);
        detail->setFocusPolicy(Qt::ClickFocus);
        detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        detail->document()->setDocumentMargin(0);
        detail->setPlainText(shownText(QString::fromStdString(error->message())));
        detail->setGeometry(20, 150, 260, kErrorTextHeight);
        text->setAccessibleDescription(detail->toPlainText());
    }
    window->setContent(page);
    // The page that had the keyboard is gone: the message takes it, so a screen reader reads the
    // error at once (a focused label draws nothing); Tab reaches the toolbar's buttons.
    text->setFocus(Qt::OtherFocusReason);
}

}  // namespace app
