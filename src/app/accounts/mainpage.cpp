// The main page: toolbar, the list of account cards and the count, and what the cards' buttons do.
#include "app/accounts/mainpage.h"

#include <chrono>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/accounts/accountmodel.h"
#include "app/accounts/listotp.h"
#include "app/kit/access.h"
#include "app/kit/clipboard.h"
#include "app/kit/clocknotes.h"
#include "app/kit/images.h"
#include "app/kit/theme.h"
#include "app/kit/tasks.h"
#include "app/kit/toolbars.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/views.h"
#include "global/log.h"
#include "store/store.h"
#include "store/otpcodes.h"

namespace app {
namespace {

constexpr int kCoolDownStart = 5;

// At its place on the page, which a maximized or tiled window (Wayland) centres in a larger area.
void showMenuAt(QMenu* menu, Window* window) {
    const QWidget* page = window->content() != nullptr ? window->content() : window;
    menu->popup(page->mapToGlobal(QPoint(6, 40)));
}

}  // namespace

void AccountsFlow::MainPage(Window* window) {
    if (m_store.size() == 0) {
        QWidget* start = StartPage(window);
        window->setContent(start);
        // The page that had the keyboard (the PIN page, a list) is gone: the heading takes it, so
        // a screen reader reads the page (a focused label draws nothing); Tab goes on to Add.
        if (auto* heading = start->findChild<QLabel*>(QStringLiteral("noAccounts")))
            heading->setFocus(Qt::OtherFocusReason);
        return;
    }
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("mainPage"));
    auto* countLabel = new QLabel(page);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    countLabel->setContentsMargins(6, 2, 6, 4);
    updateLabel(countLabel);
    QMenu* menu = m_pages.settingsMenu(window, page);
    AccountList* list = otpList(countLabel, window);
    QToolBar* bar = toolBar(menu, window);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    // Under the toolbar while a server finds the clock off; the list gives up the room.
    layout->addWidget(m_clockNotes.mainPageLine(window, page));
    layout->addWidget(list, 1);
    layout->addWidget(countLabel);
    layout->addWidget(clipboardNotice(page));
    window->setContent(page);
    // The first card takes the keyboard (once the list is laid out and has cards).
    list->setCurrentRow(0, true);
    // Its lock countdown starts, and the polling of its push servers.
    m_session.mainPageShown(window, menu);
}

QLabel* AccountsFlow::clipboardNotice(QWidget* page) {
    // Where the desktop would not take the clear in time (Wayland, without focus or input), one
    // line says that the code is still on the clipboard, until it is gone.
    auto* notice = new QLabel(page);
    notice->setObjectName(QStringLiteral("clipboardNotice"));
    notice->setWordWrap(true);
    notice->setContentsMargins(6, 0, 6, 4);
    SecretClipboard& clipboard = SecretClipboard::forApplication();
    // It names what the clear waits for: the focus, or input with it.
    auto show = [notice, &clipboard] {
        notice->setText(catalog(clipboard.waitsForFocus() ? "listotp.clipboard_wait" : "listotp.clipboard_wait_input"));
        notice->setVisible(clipboard.pending());
    };
    show();
    QObject::connect(&clipboard, &SecretClipboard::waitChanged, notice, show);
    return notice;
}

QWidget* AccountsFlow::StartPage(Window* window) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("startPage"));
    auto* layout = new QVBoxLayout(page);
    const int pad = static_cast<int>(myTheme{}.Size("padding"));
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(pad);

    auto* bar = new QToolBar(page);
    bar->setObjectName(QStringLiteral("startToolbar"));
    auto* settings = bar->addAction(themeIcon("settings"), iconLabel("settings"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setToolTip(iconLabel("settings"));
    // A new menu at every tap; it goes once it has closed.
    QObject::connect(settings, &QAction::triggered, page, [this, window, page] {
        QMenu* menu = m_pages.settingsMenu(window, page);
        QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        showMenuAt(menu, window);
    });
    keyboardReachable(bar);
    layout->addWidget(bar);

    auto* body = new QWidget(page);
    body->setObjectName(QStringLiteral("startBody"));
    layout->addWidget(body, 1);
    // The picture is centred in the 320-wide window, above the texts.
    auto* picture = NewImage("magnifier.png", "magnifier", body);
    picture->setObjectName(QStringLiteral("magnifier"));
    picture->setMinimumSize(130, 130);
    place(picture, {95, 20, 130, 130});
    auto* heading = markdownLabel(catalog("main.no_accounts"), body, true);
    heading->setObjectName(QStringLiteral("noAccounts"));
    place(heading, {60, 180, 210, 50});
    auto* hint = wrapLabel(catalog("main.add_first"), Qt::AlignHCenter, false, body);
    hint->setObjectName(QStringLiteral("addFirst"));
    heading->setAccessibleDescription(hint->text());
    place(hint, {50, 210, 235, 50});
    auto* add = button(catalog("main.add_btn"), Importance::high, body);
    add->setObjectName(QStringLiteral("addButton"));
    place(add, {100, 310, 120, 50});
    QObject::connect(add, &QPushButton::clicked, page, [this, window] { m_pages.addDialog(window); });
    return page;
}

QToolBar* AccountsFlow::toolBar(QMenu* settingsMenu, Window* window) {
    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("mainToolbar"));
    auto* settings = bar->addAction(themeIcon("settings"), iconLabel("settings"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setToolTip(iconLabel("settings"));
    bar->addWidget(hSpacer(bar));
    bar->addWidget(newToolbarLabel(catalog("main.app_title"), bar));
    bar->addWidget(hSpacer(bar));
    auto* add = bar->addAction(themeIcon("contentAdd"), iconLabel("contentAdd"));
    add->setObjectName(QStringLiteral("addAction"));
    add->setToolTip(iconLabel("contentAdd"));
    QPointer<QMenu> menu(settingsMenu);
    keyboardReachable(bar);
    QObject::connect(settings, &QAction::triggered, bar, [menu, window] {
        if (menu) showMenuAt(menu, window);
    });
    QObject::connect(add, &QAction::triggered, bar, [this, window] { m_pages.addDialog(window); });
    return bar;
}

void AccountsFlow::updateLabel(QLabel* countLabel) {
    const QString text = catalog("listotp.count") + QStringLiteral(" ") + QString::number(m_store.size());
    if (countLabel->text() != text) countLabel->setText(text);
}

AccountList* AccountsFlow::otpList(QLabel* countLabel, Window* window) {
    auto* model = new AccountListModel(
        m_store, activeHotpMap, [this] { return m_clock.now(); },
        [this](const std::string& address) { return m_push.state(address); });
    // Each card's buttons are wired once; they act on the account the card shows when tapped,
    // found again by identity.
    auto list = std::make_shared<QPointer<AccountList>>();
    auto create = [this, window, list](OtpCard* card) {
        QObject::connect(card, &OtpCard::copyClicked, card, [this, card] {
            const auto account = card->account.lock();
            if (!account || card->code.empty()) return;
            // An HOTP code is copied only once it has been revealed.
            if (card->kind() == OtpCard::Kind::hotp && !activeHotpMap.get(account).has_value()) return;
            SecretClipboard::forApplication().copy(QString::fromStdString(card->code));
            // Told on what has the keyboard: the card, or its copy button when that was pressed.
            QWidget* focused = QApplication::focusWidget();
            announceDescription(focused != nullptr && card->isAncestorOf(focused) ? focused : card,
                                catalog("a11y.copied"));
        });
        QObject::connect(card, &OtpCard::nextClicked, card, [this, card, list, window] {
            if (auto account = card->account.lock()) nextHotp(account, *list, window);
        });
        QObject::connect(card, &OtpCard::deleteClicked, card, [this, card, window] {
            if (auto account = card->account.lock()) m_pages.deleteQuestion(account, window);
        });
        QObject::connect(card, &OtpCard::errorClicked, card, [this, card, window] {
            m_pages.errorPage(
                true, catalog("listotp.fail_response"), card->error(),
                [hold = m_modals.hold()]() mutable { hold.release(); }, window);
        });
    };
    auto* widget = new AccountList(model, create);
    model->setParent(widget);
    widget->setAccessibleName(catalog("a11y.accounts"));
    widget->setAccessibleDescription(catalog("a11y.list_keys"));
    *list = widget;
    stopUpdateList = updateList(widget);
    QPointer<QLabel> label(countLabel);
    updatePageWithList = [this, list, label] {
        if (*list) (*list)->Refresh();
        if (label) updateLabel(label);
    };
    return widget;
}

std::function<void()> AccountsFlow::updateList(AccountList* list) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The ticker belongs to the list: a page that goes away takes its refresh with it.
    auto* ticker = new QTimer(list);
    ticker->setObjectName(QStringLiteral("listTicker"));
    ticker->setInterval(m_clock.tick);
    QObject::connect(ticker, &QTimer::timeout, list, [ticker, list, stopped] {
        if (*stopped) {
            ticker->stop();
            return;
        }
        list->Refresh();
    });
    ticker->start();
    return makeStopFunction([stopped] { *stopped = true; });
}

void AccountsFlow::stop() {
    if (stopUpdateList) stopUpdateList();
}

void AccountsFlow::forget() {
    stop();
    activeHotpMap.clear();
    updatePageWithList = nullptr;
}

bool AccountsFlow::onScreen(const Window* window) {
    if (window == nullptr || window->content() == nullptr) return false;
    const QString name = window->content()->objectName();
    return name == QLatin1String("mainPage") || name == QLatin1String("startPage");
}

void AccountsFlow::nextHotp(const std::shared_ptr<parseurl::OtpURL>& account, AccountList* list, Window* window) {
    const store::Change change = m_store.mutate([&](store::UserData& d) {
        const auto position = store::Service::indexOf(d, account);
        if (!position) return false;  // removed meanwhile: nothing to advance
        store::incrementCounter(*d.Tickets[*position]);
        return true;
    });
    if (!change.changed) return;
    // The new code is shown either way: the counter has advanced in memory.
    activeHotpMap.set(account, true);
    disableBtn(account);
    if (list != nullptr) list->Refresh();
    if (change.error) {
        global::Log("the next HOTP code was not saved: " + change.error->message());
        m_pages.errorDialog(
            catalog("save.fail_title"),
            catalog("save.hotp_counter") + QStringLiteral("\n") + qs(change.error->message()),
            [hold = m_modals.hold()]() mutable { hold.release(); }, window);
    }
}

void AccountsFlow::disableBtn(const std::shared_ptr<parseurl::OtpURL>& account) {
    // The cool-down outlives the page: a lock in between must not leave the button disabled.
    auto* ticker = new QTimer(m_gui);
    ticker->setObjectName(QStringLiteral("coolDownTicker"));
    ticker->setInterval(m_clock.tick);
    auto countdown = std::make_shared<int>(kCoolDownStart);
    std::weak_ptr<parseurl::OtpURL> held(account);
    QObject::connect(ticker, &QTimer::timeout, ticker, [this, ticker, countdown, held] {
        if (*countdown < 0) {
            ticker->stop();
            ticker->deleteLater();
            return;
        }
        if (*countdown == 0)
            if (auto account = held.lock()) activeHotpMap.set(account, false);
        --*countdown;
    });
    ticker->start();
}

}  // namespace app
