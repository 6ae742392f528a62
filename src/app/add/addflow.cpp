// Adding an account: the add dialog, the activation exchange and the duplicate question.
#include "app/add/addflow.h"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTextOption>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/clocknotes.h"
#include "app/kit/entries.h"
#include "app/kit/images.h"
#include "app/kit/linkentry.h"
#include "app/kit/popup.h"
#include "app/kit/theme.h"
#include "app/kit/widgets.h"
#include "app/kit/generaldialog.h"
#include "app/kit/tasks.h"
#include "app/kit/window.h"
#include "app/views.h"
#include "global/checkurl.h"
#include "global/error.h"
#include "global/log.h"
#include "i18n/i18n.h"
#include "parseurl/parseurl.h"
#include "store/store.h"

namespace app {
namespace {

constexpr QSize kAddDialogSize{290, 180};
constexpr QSize kActivationSize{290, 180};
constexpr QSize kQuestionSize{290, 150};

// A row of buttons centred between two spacers.
QWidget* centredRow(std::initializer_list<QPushButton*> buttons, QWidget* parent) {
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
QPushButton* iconButton(const QString& text, const char* icon, Importance importance) {
    auto* b = button(text, importance, nullptr);
    b->setIcon(themeIcon(icon));
    return b;
}

}  // namespace

void AddFlow::openUrlPopUp(Window* window) {
    m_hold = m_modals.hold();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("addDialog"));
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(0, 0, 0, 0);
    auto* heading = markdownLabel(catalog("getotp.add_string"), content);
    heading->setObjectName(QStringLiteral("addHeading"));
    box->addWidget(heading);
    // The link carries the enrolment key: it is kept in secret storage, never in the field's
    // document, and nothing of it goes to an input method or the accessibility bus.
    auto* entry = new LinkEntry(content);
    entry->setObjectName(QStringLiteral("linkEntry"));
    entry->setPlaceholderText(QStringLiteral("mavticket://"));
    // A link has no word boundaries worth keeping: break it anywhere.
    entry->setWordWrapMode(QTextOption::WrapAnywhere);
    entry->setTabChangesFocus(true);
    // Labelled by its caption, as a screen reader finds it.
    heading->setBuddy(entry);
    entry->setAccessibleName(labelWords(heading));
    box->addWidget(entry, 1);
    auto* add = iconButton(catalog("getotp.add"), "confirm", Importance::low);
    add->setObjectName(QStringLiteral("addLinkButton"));
    auto* cancel = iconButton(catalog("getotp.canceled"), "cancel", Importance::medium);
    cancel->setObjectName(QStringLiteral("cancelAddButton"));
    box->addWidget(centredRow({add, cancel}, content));

    auto* popup = newPopup(content, window, QStringLiteral("addPopup"), kAddDialogSize);
    popup->setEscapeButton(cancel);
    describePopup(popup, entry->accessibleName(), QString());

    QObject::connect(cancel, &QPushButton::clicked, popup, [this, popup] {
        popup->hidePopup();
        m_hold.release();
    });
    QObject::connect(add, &QPushButton::clicked, popup, [this, popup, entry, window] {
        // The text is used exactly as typed: a trailing line break belongs to the last value.
        const global::SecretString text = entry->text();
        // The dialog stays open under these messages, so the automatic lock keeps waiting.
        if (text.empty()) {
            simpleErrorDialog(catalog("getotp.padding_error"), catalog("getotp.empty_field"), {}, window);
            return;
        }
        if (!global::CheckUrl(text.view())) {
            simpleErrorDialog(catalog("getotp.padding_error"), catalog("getotp.wrong_format"), {}, window);
            return;
        }
        popup->hidePopup();
        getOtp(text.view(), window);
    });
    popup->showPopup();
    entry->setFocus();
}

ModalPopup* AddFlow::activationPopUp(Window* window, std::function<void()> onCancel) {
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

    auto* popup = newPopup(content, window, QStringLiteral("activationPopup"), kActivationSize);
    popup->setEscapeButton(cancel);
    describePopup(popup, labelWords(heading), QString());
    QObject::connect(cancel, &QPushButton::clicked, popup, [popup, onCancel = std::move(onCancel)] {
        popup->hidePopup();
        if (onCancel) onCancel();
    });
    popup->showPopup();
    return popup;
}

void AddFlow::getOtp(std::string_view link, Window* window) {
    m_hold = m_modals.hold();
    auto url = parseurl::AddMavticket(link);
    if (!url) {
        m_pages.errorPage(
            true, catalog("getotp.invalid_data"), url.error(), [this] { m_hold.release(); }, window);
        return;
    }
    m_underWay = true;
    // Each activation has its own request handle: a cancelled one's late answer arrives as
    // "cancelled" through its own handle and can never be taken for the next activation's.
    auto task = std::make_shared<Task>();
    QPointer<ModalPopup> popup = activationPopUp(window, [this, task] {
        task->cancel();
        m_hold.release();
        settle();
    });
    // The answer's texts sit in secret storage: they are wiped whenever it goes, also when a
    // cancelled activation's answer is dropped unread.
    using Answer = global::Result<parseurl::Content>;
    client::mavticket::MavClient exchange = mavClient;
    m_clockNotes.stamp(exchange);
    std::function<Answer(std::stop_token)> work = [client = std::move(exchange),
                                                   mav = std::move(*url)](const std::stop_token& stop) -> Answer {
        return client.MavClientRequest(mav, stop);
    };
    std::function<void(Answer)> done = [this, popup, window](Answer answer) {
        // Cancelled: nothing is shown and nothing is added, even if the answer made it.
        if (!answer && answer.error().is(global::ErrCanceled)) {
            settle();
            return;
        }
        if (!answer) {
            onActivationAnswer(answer.error(), popup, window);
            return;
        }
        onActivationAnswer(std::move(answer), popup, window);
    };
    *task = m_tasks.run(window, std::move(work), std::move(done));
}

void AddFlow::fail(const char* messageKey, const global::Error& error, Window* window) {
    auto leave = [this] { m_hold.release(); };
    // The error page leads back to the accounts: after a lock it would show them without a PIN.
    if (!m_pages.mainPageShown(window)) {
        global::Log(i18n::T(messageKey) + " " + error.message());
        leave();
        return;
    }
    m_pages.errorPage(true, catalog(messageKey), error, leave, window);
}

void AddFlow::onActivationAnswer(global::Result<parseurl::Content> answer, ModalPopup* popup, Window* window) {
    if (popup != nullptr) popup->hidePopup();
    if (!answer) {
        fail("getotp.fail_activation", answer.error(), window);
        settle();
        return;
    }
    auto account = parseurl::ParseOtpauthURL(*answer);
    if (!account) {
        fail("getotp.invalid_data", account.error(), window);
        settle();
        return;
    }
    auto url = std::make_shared<parseurl::OtpURL>(std::move(*account));
    if (auto existing = findDuplicate(*url)) {
        duplicateQuestion(existing, url, window);
        return;
    }
    watchNewServer(url->AT.Address, url->AT.TypeAccount, url->AT.TokenUID, window);
    addAccount(std::move(url), nullptr, window);
}

void AddFlow::addAccount(std::shared_ptr<parseurl::OtpURL> url, std::shared_ptr<parseurl::OtpURL> replace,
                         Window* window) {
    storeAccount(std::move(url), std::move(replace), window);
    settle();
}

void AddFlow::whenSettled(std::chrono::milliseconds grace, std::function<void()> then) {
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    auto run = [once] {
        if (!*once) return;
        const std::function<void()> f = std::exchange(*once, nullptr);
        f();
    };
    if (!m_underWay) {
        run();
        return;
    }
    global::Log("an account is being activated: the program ends once it is saved, or in a few seconds");
    m_settled.push_back(run);
    QTimer::singleShot(grace, m_gui, [this, once, run] {
        if (*once && m_underWay) global::Log("the activation did not end in time: its account, if any, is not saved");
        run();
    });
}

void AddFlow::settle() {
    m_underWay = false;
    for (const auto& run : std::exchange(m_settled, {})) run();
}

void AddFlow::storeAccount(std::shared_ptr<parseurl::OtpURL> url, std::shared_ptr<parseurl::OtpURL> replace,
                           Window* window) {
    auto count = std::make_shared<size_t>(0);
    auto afterUnlock = std::make_shared<bool>(false);
    const std::string address = url->AT.Address;
    // The server has issued the account already: one that is ready while the accounts are locked
    // away is added after the unlock (to the accounts read then), never saved over the locked file.
    const store::Change change = m_store.mutateOrKeep(
        [url = std::move(url), replace = std::move(replace), count, afterUnlock](store::UserData& d) {
            auto position = store::Service::indexOf(d, replace);
            // The records read at the unlock are new ones: the account to overwrite is the one of
            // the same issuer and name, as the question found it.
            if (!position && replace && *afterUnlock)
                for (size_t i = 0; i < d.Tickets.size() && !position; ++i)
                    if (d.Tickets[i] && d.Tickets[i]->Issuer == url->Issuer && d.Tickets[i]->Account == url->Account)
                        position = i;
            // An account removed while the question was open leaves no place to overwrite: the new
            // account (which the server has issued already) is appended instead.
            if (position)
                d.Tickets[*position] = url;
            else
                d.Tickets.push_back(url);
            *count = d.Tickets.size();
            return true;
        });
    if (!m_pages.mainPageShown(window)) {
        // Locked meanwhile: the lock stopped every chain, and the watch of a new server would let
        // one poll on behind the PIN page. The main page built after the PIN starts polling again.
        m_push.unwatch(address);
    }
    if (change.locked) {
        *afterUnlock = true;
        global::Log("an account was activated while the accounts were locked away: it is added after the unlock");
        m_hold.release();
        return;
    }
    if (change.error) {
        fail("getotp.fail_save", *change.error, window);
        return;
    }
    if (!m_pages.mainPageShown(window)) {
        // Locked meanwhile: the account is saved; the accounts show once the PIN is typed.
        m_hold.release();
        return;
    }
    // The first account turns the no-accounts page into the main page. A fresh main page's
    // polling flags stay: it keeps polling the same servers.
    if (*count < 2 || !m_pages.updateMainPage()) m_pages.freshMainPage(window);
    m_hold.release();
}

std::shared_ptr<parseurl::OtpURL> AddFlow::findDuplicate(const parseurl::OtpURL& url) const {
    return m_store.read([&](const store::UserData& d) -> std::shared_ptr<parseurl::OtpURL> {
        for (const auto& stored : d.Tickets)
            if (stored && stored->Account == url.Account && stored->Issuer == url.Issuer) return stored;
        return nullptr;
    });
}

void AddFlow::duplicateQuestion(const std::shared_ptr<parseurl::OtpURL>& existing,
                                const std::shared_ptr<parseurl::OtpURL>& url, Window* window) {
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
    auto* popup = newPopup(content, window, QStringLiteral("duplicatePopup"), kQuestionSize);
    describePopup(popup, labelWords(question), QString());
    auto choose = [this, popup, url, window](std::shared_ptr<parseurl::OtpURL> replace) {
        popup->hidePopup();
        watchNewServer(url->AT.Address, url->AT.TypeAccount, url->AT.TokenUID, window);
        addAccount(url, std::move(replace), window);
    };
    // The question holds the stored account weakly, by identity: Overwrite finds it again under the lock.
    std::weak_ptr<parseurl::OtpURL> held(existing);
    QObject::connect(overwrite, &QPushButton::clicked, popup, [this, choose, held, url] {
        auto target = held.lock();
        if (!target && m_store.lockedAway()) {
            // The lock dropped the account: after the unlock the one of the same issuer and name
            // is overwritten (a stand-in names it; it holds nothing else).
            target = std::make_shared<parseurl::OtpURL>();
            target->Issuer = url->Issuer;
            target->Account = url->Account;
        }
        choose(target);
    });
    QObject::connect(duplicate, &QPushButton::clicked, popup, [choose] { choose(nullptr); });
    // The keyboard starts on the answer that loses nothing, so a hasty Enter overwrites no account.
    popup->setFocusWidget(duplicate);
    popup->showPopup();
}

bool AddFlow::pushServerKnown(const std::string& address) const {
    return m_store.MapMobileAuthAccount().count(address) != 0;
}

void AddFlow::watchNewServer(const std::string& address, const std::string& typeAccount, const std::string& tokenUID,
                             Window* window) {
    if (typeAccount != parseurl::kTypeMobileAuth) return;
    // A server already watched picks the new token up in its next cycle.
    if (pushServerKnown(address)) return;
    m_push.watch(address, tokenUID, window);
}

}  // namespace app
