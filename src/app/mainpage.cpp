// The main page: toolbar, the list of account cards and the count, and what the cards' buttons do.
#include <chrono>
#include <memory>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/confirm.h"
#include "app/images.h"
#include "app/kit/clipboard.h"
#include "app/listotp.h"
#include "app/service.h"
#include "app/theme.h"
#include "app/toolbars.h"
#include "app/widgets.h"
#include "app/window.h"
#include "global/log.h"
#include "parseurl/otpurl.h"

namespace app {
namespace {

// Title of a push account's card in place of a code.
const char* const kPushTitle = "ZivaDeza";
// Ticks before disableBtn releases the HOTP entry. The countdown runs 5, 4, 3, 2, 1 with no
// effect; on the sixth tick it is 0, so the entry is set to false; on the seventh it is -1, so the
// ticker stops.
constexpr int kCoolDownStart = 5;

// Whole seconds since the epoch, floored: 1.9 s gives 1, and -0.5 s gives -1 rather than 0.
int64_t unixSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The point (6, 40) is in window coordinates and is mapped to the screen, so the menu follows the
// window wherever it is placed.
void showMenuAt(QMenu* menu, Window* window) { menu->popup(window->mapToGlobal(QPoint(6, 40))); }

}  // namespace

// Shows the start page when there are no accounts. Otherwise it builds the toolbar, the account
// list and the count label into one page. The label is made first because otpList and
// updatePageWithList keep a handle to it.
void Service::MainPage(Window* window) {
    size_t count = 0;
    {
        // The read lock is held only inside this block. updateLabel and the list's callbacks take
        // it again themselves.
        auto locker = RLocker();
        std::lock_guard guard(locker);
        count = Data.Tickets.size();
    }
    if (count == 0) {
        window->setContent(StartPage(window));
        return;
    }
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("mainPage"));
    auto* countLabel = new QLabel(page);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    countLabel->setContentsMargins(6, 2, 6, 4);
    updateLabel(countLabel);
    authSurvey(window);
    QMenu* menu = settingMenu(window, page);
    AccountList* list = otpList(countLabel, window);
    QToolBar* bar = toolBar(menu, window);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(list, 1);
    layout->addWidget(countLabel);
    window->setContent(page);
    // Runs only after the new page is in the window.
    verifyPassword(menu, window);
}

// The settings action sits at the left, the title is centred between two spacers and the add
// action sits at the right. Both connections use the bar as context, so they end with it.
QToolBar* Service::toolBar(QMenu* settingsMenu, Window* window) {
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
    // A QPointer, so a menu deleted before the tap pops nothing up.
    QPointer<QMenu> menu(settingsMenu);
    QObject::connect(settings, &QAction::triggered, bar, [menu, window] {
        if (menu) showMenuAt(menu, window);
    });
    QObject::connect(add, &QAction::triggered, bar, [this, window] {
        // When no hook is set, the add action does nothing.
        if (addAccountHook) addAccountHook(window);
    });
    return bar;
}

// Builds "label number", for example "<count text> 3". It leaves an unchanged text alone, so the
// ticker's refreshes cause no relabel.
void Service::updateLabel(QLabel* countLabel) {
    size_t count = 0;
    {
        auto locker = RLocker();
        std::lock_guard guard(locker);
        count = Data.Tickets.size();
    }
    const QString text = catalog("listotp.count") + QStringLiteral(" ") + QString::number(count);
    if (countLabel->text() != text) countLabel->setText(text);
}

// The list pulls everything through three callbacks. length gives the row count, create wires a
// new card once, and update fills a card for row i. The shared QPointer is created empty because
// the callbacks need the list before it exists. It is set once the widget is made, and it turns
// null when the list is deleted.
AccountList* Service::otpList(QLabel* countLabel, Window* window) {
    auto length = [this]() -> int64_t {
        auto locker = RLocker();
        std::lock_guard guard(locker);
        return static_cast<int64_t>(Data.Tickets.size());
    };
    // Each card's buttons are wired once; they act on whichever position the card shows when tapped.
    auto list = std::make_shared<QPointer<AccountList>>();
    // Every connection uses the card as context, so it goes with the card. A negative row() means
    // the card shows no account at the moment.
    auto create = [this, window, list](OtpCard* card) {
        QObject::connect(card, &OtpCard::copyClicked, card, [this, card] {
            const int64_t position = card->row();
            if (position < 0) return;
            // An HOTP code is copied only once it has been revealed.
            if (returnCardData(position).Type == "hotp" && !activeHotpMap.get(position).has_value()) return;
            if (card->code.empty()) return;
            SecretClipboard::forApplication().copy(QString::fromStdString(card->code));
        });
        QObject::connect(card, &OtpCard::nextClicked, card, [this, card, list] {
            const int64_t position = card->row();
            if (position < 0) return;
            // The save callback writes the tickets. An error only logs, and the button is not put
            // into cool-down; the list is refreshed either way.
            auto err = store::requestNextHotp(*this, activeHotpMap, position,
                                              [this](const store::Service&) { return SaveTickets(); });
            if (err)
                global::Log("the next HOTP code was not saved: " + err->message());
            else
                disableBtn(position);
            if (*list) (*list)->Refresh();
        });
        QObject::connect(card, &OtpCard::deleteClicked, card, [this, card, window] {
            const int64_t position = card->row();
            if (position < 0) return;
            // Set while the question is shown. Only "no" clears it here; on "yes" removeToken
            // takes over. The position is the one read at the tap.
            popupIsActive = true;
            auto* text = wrapLabel(catalog("listotp.request_it_department"), Qt::AlignHCenter, false, nullptr);
            text->setObjectName(QStringLiteral("confirmText"));
            showConfirmDialog(
                catalog("listotp.delete_token"), catalog("listotp.yes"), catalog("listotp.no"), text,
                [this, position, window](bool yes) {
                    if (yes)
                        removeToken(position, true, window);
                    else
                        popupIsActive = false;
                },
                window);
        });
        QObject::connect(card, &OtpCard::errorClicked, card, [this, card, window] {
            // The error page's callback clears the flag again when that page is done.
            popupIsActive = true;
            errorPage(
                true, catalog("listotp.fail_response"), card->error(), [this] { popupIsActive = false; }, window);
        });
    };
    // Each refresh computes the code for row i and sets kind, account and status through cardOtp.
    // A push account's title is kPushTitle in place of a code.
    auto update = [this, window, list](int64_t i, OtpCard* card) {
        const std::string code = updateOtpCode(i);
        const CardData data = returnCardData(i);
        cardOtp(i, code, data.Account, data.Type, card, *list, window);
        card->setTitle(checkTypeAccount(i) ? QString::fromLatin1(kPushTitle) : QString::fromStdString(code));
        card->setSubtitle(QString::fromStdString(data.Issuer));
    };
    auto* widget = new AccountList(length, create, update);
    *list = widget;
    // Keeps the ticker's stop function on the Service.
    stopUpdateList = updateList(widget);
    QPointer<QLabel> label(countLabel);
    // Both handles are QPointers, so calling this after the page is gone does nothing.
    updatePageWithList = [this, list, label] {
        if (*list) (*list)->Refresh();
        if (label) updateLabel(label);
    };
    return widget;
}

// The flag is atomic, so the stop function may run on any thread. The timer notices it on its next
// tick and stops, but it is deleted only with the list.
std::function<void()> Service::updateList(AccountList* list) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The ticker belongs to the list: a page that goes away takes its refresh with it.
    auto* ticker = new QTimer(list);
    ticker->setObjectName(QStringLiteral("listTicker"));
    ticker->setInterval(tickInterval);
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

void Service::cardOtp(int64_t position, const std::string& code, const std::string& account, const std::string& type,
                      OtpCard* card, AccountList*, Window*) {
    // The push check comes first and overrides the type. A type other than "totp" or "hotp" gives
    // Kind::none. The last two parameters are unused.
    OtpCard::Kind kind = OtpCard::Kind::none;
    if (checkTypeAccount(position))
        kind = OtpCard::Kind::push;
    else if (type == "totp")
        kind = OtpCard::Kind::totp;
    else if (type == "hotp")
        kind = OtpCard::Kind::hotp;
    card->code = code;
    card->setKind(kind);
    card->setAccountName(QString::fromStdString(account));
    if (kind == OtpCard::Kind::push) {
        StateColor state = checkColorState(position);
        card->setDotColor(toQColor(state.Color));
        card->setError(std::move(state.Error));
    }
    // Next stays disabled only while the map holds true. A missing entry or false enables it.
    if (kind == OtpCard::Kind::hotp) card->setNextEnabled(activeHotpMap.get(position) != std::optional<bool>(true));
}

CardData Service::returnCardData(int64_t position) const {
    auto locker = RLocker();
    std::lock_guard guard(locker);
    // An out-of-range position or a null entry gives an empty CardData.
    if (position < 0 || static_cast<uint64_t>(position) >= Data.Tickets.size()) return {};
    const auto& url = Data.Tickets[static_cast<size_t>(position)];
    if (!url) return {};
    return {url->Issuer, url->Account, url->Type};
}

bool Service::checkTypeAccount(int64_t position) const {
    auto locker = RLocker();
    std::lock_guard guard(locker);
    if (position < 0 || static_cast<uint64_t>(position) >= Data.Tickets.size()) return false;
    const auto& url = Data.Tickets[static_cast<size_t>(position)];
    return url && parseurl::IsPushAccount(*url);
}

// The address is copied under the store lock, which is released before SMMutex is taken, so the
// two are never held together. An unknown or non-push position gives a default StateColor.
StateColor Service::checkColorState(int64_t position) const {
    std::string address;
    {
        auto locker = RLocker();
        std::lock_guard guard(locker);
        if (position < 0 || static_cast<uint64_t>(position) >= Data.Tickets.size()) return {};
        const auto& url = Data.Tickets[static_cast<size_t>(position)];
        if (!url || !parseurl::IsPushAccount(*url)) return {};
        address = url->AT.Address;
    }
    std::lock_guard guard(SMMutex);
    const auto it = SM.find(address);
    return it == SM.end() ? StateColor{} : it->second;
}

// The clock's current time in whole seconds decides the code.
std::string Service::updateOtpCode(int64_t position) const {
    return store::updateOtpCode(*this, activeHotpMap, position, unixSeconds(clock()));
}

void Service::disableBtn(int64_t position) {
    // The cool-down outlives the page: a lock in between must not leave the button disabled.
    auto* ticker = new QTimer(m_gui.get());
    ticker->setObjectName(QStringLiteral("coolDownTicker"));
    ticker->setInterval(tickInterval);
    // Shared by the timer's lambda across ticks. Once finished is set, the ticker stops and
    // deletes itself.
    auto countdown = std::make_shared<int>(kCoolDownStart);
    auto finished = std::make_shared<bool>(false);
    QObject::connect(ticker, &QTimer::timeout, ticker, [this, ticker, countdown, finished, position] {
        if (*countdown < 0) *finished = true;
        if (*finished) {
            ticker->stop();
            ticker->deleteLater();
            return;
        }
        if (*countdown == 0) activeHotpMap.set(position, false);
        --*countdown;
    });
    ticker->start();
}

// The push poller arrives with its own change; until then the main page has no poll to start.
void Service::authSurvey(Window*) {}

}  // namespace app
