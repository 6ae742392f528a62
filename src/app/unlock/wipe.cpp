// The wipe after the tenth wrong PIN.
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/images.h"
#include "app/kit/theme.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/unlock/pinpage.h"
#include "app/views.h"
#include "global/log.h"
#include "store/store.h"

namespace app {

// Runs the wipe while it builds the page, so each call empties the store again. The accounts are
// forgotten in memory even when emptying the file failed; that failure only reaches the log and
// the page's text.
QWidget* PinFlow::wipePage(Window* window) {
    const global::MaybeError wiped = m_store.wipe();
    m_session.accountsForgotten();
    if (wiped) global::Log("the data file was not emptied: " + wiped->message());

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("wipePage"));
    auto* layout = new QVBoxLayout(page);
    // One theme padding serves as the column's margin and spacing and as the button row's margin,
    // so the gaps on the page stay even.
    const int pad = static_cast<int>(myTheme{}.Size("padding"));
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(pad);
    auto* heading = markdownLabel(catalog("pinpage.attention"), page);
    heading->setObjectName(QStringLiteral("attentionHeader"));
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    // The page says what happened: the file may still hold the accounts when it could not be emptied.
    const QString text = wiped ? catalog("pinpage.wipe_failed") + QStringLiteral(" ") + qs(wiped->message())
                               : catalog("pinpage.warning_2");
    auto* warning = wrapLabel(text, Qt::AlignHCenter, false, page);
    warning->setObjectName(QStringLiteral("wipeWarning"));
    layout->addWidget(warning);
    auto* picture = NewImage("shred.png", "shred", page);
    picture->setObjectName(QStringLiteral("shred"));
    picture->setFixedSize(220, 220);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(pad, pad, pad, pad);
    row->addStretch(1);
    auto* again = button(catalog("pinpage.new_app"), Importance::high, page);
    again->setObjectName(QStringLiteral("newAppButton"));
    row->addWidget(again);
    row->addStretch(1);
    layout->addLayout(row);
    // The last stretch holds the content at the top of the window instead of spreading it out.
    layout->addStretch(1);
    // The button leads to the PIN setup page without the change toolbar; `page` as the context
    // drops the connection once the page is destroyed.
    QObject::connect(again, &QPushButton::clicked, page,
                     [this, window] { window->setContent(m_pages.setupPage(window, false)); });
    return page;
}

}  // namespace app
