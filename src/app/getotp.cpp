// Adding an account: the add dialog, the activation exchange and the duplicate question.
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

#include "app/images.h"
#include "app/popup.h"
#include "app/service.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "app/window.h"
#include "global/checkurl.h"
#include "global/error.h"
#include "parseurl/parseurl.h"

namespace app {
namespace {

// Inner sizes of the add dialog, the activation pop-up and the duplicate question, each handed to
// flowPopup and from there to setInnerSize.
constexpr QSize kAddDialogSize{290, 180};
constexpr QSize kActivationSize{290, 180};
constexpr QSize kQuestionSize{290, 150};

// A row of buttons centred between two spacers.
QWidget* centredRow(std::initializer_list<QPushButton*> buttons, QWidget* parent) {
    // The buttons are made without a parent. setParent hands them to the row, and the spacers on
    // both sides keep them centred however wide the row is.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hSpacer(row));
    for (auto* b : buttons) {
        b->setParent(row);
        layout->addWidget(b);
    }
    layout->addWidget(hSpacer(row));
    return row;
}

// A pop-up of the flow: gone once hidden.
ModalPopup* flowPopup(QWidget* content, Window* window, const QString& name, QSize size) {
    // Because the pop-up is gone once hidden, every connection that uses it as context ends with
    // it. Handlers therefore read what they need before calling hidePopup.
    auto* popup = new ModalPopup(content, window);
    popup->setObjectName(name);
    popup->setInnerSize(size);
    popup->setDeleteOnHide(true);
    return popup;
}

// The button gets no parent here; centredRow or the caller's layout gives it one.
QPushButton* iconButton(const QString& text, const char* icon, Importance importance) {
    auto* b = button(text, importance, nullptr);
    b->setIcon(themeIcon(icon));
    return b;
}

}  // namespace

// Opens the add dialog and sets popupIsActive, which makes the lock countdown in verifyPassword
// restart its period on every tick. Only cancel, or the end of the flow through getOtp, addAccount
// or an error page's callback, clears it again.
void Service::openUrlPopUp(Window* window) {
    popupIsActive = true;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("addDialog"));
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    auto* heading = markdownLabel(catalog("getotp.add_string"), content);
    heading->setObjectName(QStringLiteral("addHeading"));
    box->addWidget(heading);
    auto* entry = new QPlainTextEdit(content);
    entry->setObjectName(QStringLiteral("linkEntry"));
    entry->setPlaceholderText(QStringLiteral("mavticket://"));
    // A link has no word boundaries worth keeping: break it anywhere.
    entry->setWordWrapMode(QTextOption::WrapAnywhere);
    // Tab moves on to the buttons instead of typing a tab into the link.
    entry->setTabChangesFocus(true);
    box->addWidget(entry, 1);
    auto* add = iconButton(catalog("getotp.add"), "confirm", Importance::low);
    add->setObjectName(QStringLiteral("addLinkButton"));
    auto* cancel = iconButton(catalog("getotp.canceled"), "cancel", Importance::medium);
    cancel->setObjectName(QStringLiteral("cancelAddButton"));
    box->addWidget(centredRow({add, cancel}, content));

    auto* popup = flowPopup(content, window, QStringLiteral("addPopup"), kAddDialogSize);

    // Clearing the flag lets the lock countdown run again from a full period.
    QObject::connect(cancel, &QPushButton::clicked, popup, [this, popup] {
        popup->hidePopup();
        popupIsActive = false;
    });
    // The entry's text is read before hidePopup, because the entry goes away with the dialog.
    QObject::connect(add, &QPushButton::clicked, popup, [this, popup, entry, window] {
        // The text is used exactly as typed: a trailing line break belongs to the last value.
        const std::string text = entry->toPlainText().toStdString();
        // The dialog stays open under these messages, so the automatic lock keeps waiting.
        if (text.empty()) {
            simpleErrorDialog(catalog("getotp.padding_error"), catalog("getotp.empty_field"), {}, window);
            return;
        }
        // A link in the wrong format keeps the dialog open, so the user can correct it.
        if (!global::CheckUrl(text)) {
            simpleErrorDialog(catalog("getotp.padding_error"), catalog("getotp.wrong_format"), {}, window);
            return;
        }
        popup->hidePopup();
        // popupIsActive stays set: the countdown is held through the whole activation as well.
        getOtp(text, window);
    });
    popup->showPopup();
    entry->setFocus();
}

// Returns the pop-up so that the answer handler can hide it. The cancel button hides it first and
// then runs onCancel.
ModalPopup* Service::activationPopUp(Window* window, std::function<void()> onCancel) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("activationDialog"));
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    auto* heading = markdownLabel(catalog("getotp.activation"), content);
    heading->setObjectName(QStringLiteral("activationHeading"));
    heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    box->addWidget(heading);
    box->addStretch(1);
    auto* progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("activationProgress"));
    progress->setRange(0, 0);  // endless
    progress->setTextVisible(false);
    progress->setFixedSize(230, 15);
    box->addWidget(progress, 0, Qt::AlignHCenter);
    box->addStretch(1);
    auto* cancel = iconButton(catalog("getotp.cancel"), "cancel", Importance::medium);
    cancel->setObjectName(QStringLiteral("cancelActivationButton"));
    cancel->setFixedSize(100, 50);
    box->addWidget(cancel, 0, Qt::AlignHCenter);

    auto* popup = flowPopup(content, window, QStringLiteral("activationPopup"), kActivationSize);
    QObject::connect(cancel, &QPushButton::clicked, popup, [popup, onCancel = std::move(onCancel)] {
        popup->hidePopup();
        if (onCancel) onCancel();
    });
    popup->showPopup();
    return popup;
}

// Parses the link and starts the activation request on a worker thread. The answer comes back to
// the GUI thread through the object held by m_gui.
void Service::getOtp(const std::string& link, Window* window) {
    popupIsActive = true;
    auto url = parseurl::AddMavticket(link);
    // An unparsable link ends the flow on an error page whose callback clears popupIsActive.
    if (!url) {
        errorPage(
            true, catalog("getotp.invalid_data"), url.error(), [this] { popupIsActive = false; }, window);
        return;
    }
    // One activation at a time (the pop-ups are modal); a cancelled one ends at once.
    if (m_activation.joinable()) m_activation.join();
    m_activationCanceled = false;
    // Cancelling sets the flag checked in onActivationAnswer and asks the worker to stop through
    // the stop_token it passes to MavClientRequest.
    m_activationPopup = activationPopUp(window, [this] {
        m_activationCanceled = true;
        m_activation.request_stop();
        popupIsActive = false;
    });
    // A QPointer, so an answer that arrives after the window has gone is dropped.
    QPointer<Window> target(window);
    QObject* gui = m_gui.get();
    m_activation = std::jthread([this, client = mavClient, mav = std::move(*url), gui, target](std::stop_token stop) {
        auto answer = client.MavClientRequest(mav, stop);
        // Queued, so onActivationAnswer runs on the thread of gui and not on the worker.
        QMetaObject::invokeMethod(
            gui,
            [this, answer = std::move(answer), target]() mutable {
                if (target) onActivationAnswer(std::move(answer), target);
            },
            Qt::QueuedConnection);
    });
}

// Ends the activation. It hides the pop-up, reports a failure, and then either asks about a
// duplicate or registers the server and adds the account.
void Service::onActivationAnswer(global::Result<nlohmann::json> answer, Window* window) {
    // Cancelled: nothing is shown and nothing is added, even if the answer made it.
    if (m_activationCanceled) return;
    if (m_activationPopup) m_activationPopup->hidePopup();
    auto leave = [this] { popupIsActive = false; };
    if (!answer) {
        // A request that was stopped ends quietly; any other error gets a page.
        if (!answer.error().is(global::ErrCanceled))
            errorPage(true, catalog("getotp.fail_activation"), answer.error(), leave, window);
        else
            leave();
        return;
    }
    // The server's JSON answer must yield an otpauth account, or the flow ends on an error page.
    auto account = parseurl::ParseOtpauthURL(*answer);
    if (!account) {
        errorPage(true, catalog("getotp.invalid_data"), account.error(), leave, window);
        return;
    }
    // Shared, because the duplicate question's two buttons and addAccount all hold the same parsed
    // account.
    auto url = std::make_shared<parseurl::OtpURL>(std::move(*account));
    if (auto position = checkDublicateToken(*url)) {
        overWrtDbtTokenPopUp(*position, std::move(url), window);
        return;
    }
    newAuthSurverRequest(url->AT.Address, url->AT.TypeAccount, url->AT.TokenUID, window);
    addAccount(std::move(url), std::nullopt, window);
}

// Replaces or appends the ticket under Lock, saves, and takes the count. It unlocks before any
// page is built. Example: replace = 3 while only 3 tickets remain fails the size check, so the
// ticket is appended as the fourth.
void Service::addAccount(std::shared_ptr<parseurl::OtpURL> url, std::optional<size_t> replace, Window* window) {
    global::MaybeError saveError;
    size_t count = 0;
    Lock();
    // An account removed while the question was open leaves no place to overwrite: append instead.
    if (replace && *replace < Data.Tickets.size())
        Data.Tickets[*replace] = std::move(url);
    else
        Data.Tickets.push_back(std::move(url));
    // Saving while still locked means the file gets exactly the list that was just changed.
    saveError = SaveTickets();
    count = Data.Tickets.size();
    Unlock();

    if (saveError) {
        errorPage(
            true, catalog("getotp.fail_save"), *saveError, [this] { popupIsActive = false; }, window);
        return;
    }
    // With count 1 (the first account), or with no updatePageWithList callback, the main page is
    // built anew. Otherwise the list already shown is refreshed in place.
    if (count < 2 || !updatePageWithList) {
        // A fresh main page; the tickers of the one it replaces (if any) stop first. Polling
        // flags stay: the new page keeps polling the same servers.
        if (stopVerifyPassword) stopVerifyPassword();
        if (stopUpdateList) stopUpdateList();
        MainPage(window);
    } else {
        updatePageWithList();
    }
    // Only after a successful save does the lock countdown resume.
    popupIsActive = false;
}

// Takes a read lock and returns the index of the first ticket with the same Account and Issuer. It
// returns nullopt when none matches or the list is empty.
std::optional<size_t> Service::checkDublicateToken(const parseurl::OtpURL& url) const {
    auto locker = RLocker();
    std::lock_guard guard(locker);
    for (size_t i = 0; i < Data.Tickets.size(); ++i) {
        const auto& stored = *Data.Tickets[i];
        if (stored.Account == url.Account && stored.Issuer == url.Issuer) return i;
    }
    return std::nullopt;
}

// Asks whether the new account replaces the stored one at position or is added beside it. Both
// answers register the server and add the account the same way.
void Service::overWrtDbtTokenPopUp(size_t position, std::shared_ptr<parseurl::OtpURL> url, Window* window) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("duplicateQuestion"));
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    auto* question = markdownLabel(catalog("token.overwrite_question"), content, true);
    question->setObjectName(QStringLiteral("overwriteQuestion"));
    box->addWidget(question, 1);
    auto* overwrite = button(catalog("token.overwrite_btn"), Importance::medium, nullptr);
    overwrite->setObjectName(QStringLiteral("overwriteButton"));
    auto* duplicate = button(catalog("token.duplicate_btn"), Importance::low, nullptr);
    duplicate->setObjectName(QStringLiteral("duplicateButton"));
    box->addWidget(centredRow({overwrite, duplicate}, content));

    // No cancel: the question stays until one of the two is chosen.
    auto* popup = flowPopup(content, window, QStringLiteral("duplicatePopup"), kQuestionSize);
    // Both buttons share this lambda and the same account. hidePopup removes the question, so only
    // the first click takes effect.
    auto choose = [this, popup, url, window](std::optional<size_t> replace) {
        popup->hidePopup();
        newAuthSurverRequest(url->AT.Address, url->AT.TypeAccount, url->AT.TokenUID, window);
        addAccount(url, replace, window);
    };
    QObject::connect(overwrite, &QPushButton::clicked, popup, [choose, position] { choose(position); });
    QObject::connect(duplicate, &QPushButton::clicked, popup, [choose] { choose(std::nullopt); });
    popup->showPopup();
}

// The server counts as known when MapMobileAuthAccount holds the address.
bool Service::checkMobileAuthAddress(const std::string& address) const {
    return MapMobileAuthAccount().count(address) != 0;
}

void Service::newAuthSurverRequest(const std::string& address, const std::string& typeAccount,
                                   const std::string& tokenUID, Window* window) {
    // Only mobile-auth tokens need a server to watch; every other type returns here.
    if (typeAccount != parseurl::kTypeMobileAuth) return;
    // A server already watched picks the new token up in its next cycle.
    if (checkMobileAuthAddress(address)) return;
    {
        // Taken under the same mutex that lockApp uses when it sets every entry to false. True
        // here marks this server's polling as on.
        std::lock_guard guard(workClientMutex);
        workClientMap[address] = true;
    }
    // The callback is optional. It starts with a list holding only the new token's UID.
    if (authSurverRequest) authSurverRequest(address, {tokenUID}, window);
}

}  // namespace app
