#include "app/unlock/pinpage.h"

#include <memory>

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/entries.h"
#include "app/kit/images.h"
#include "app/kit/popup.h"
#include "app/kit/theme.h"
#include "app/kit/toolbars.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/kit/tasks.h"
#include "app/views.h"
#include "global/log.h"
#include "global/words.h"
#include "i18n/i18n.h"
#include "store/store.h"

namespace app {
namespace {

constexpr int kWaitSeconds = 30;
constexpr int kWipeAfter = 10;

}  // namespace

QWidget* PinFlow::pinPage(Window* window, PinPageState pinStatus, std::string data) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pinPage"));
    // Below a toolbar (change and lock) every element sits 60 units higher.
    const int dy = (pinStatus == PinPageChange || pinStatus == PinPageLock) ? -60 : 0;

    auto* header = markdownLabel(catalog("pinpage.enter_pin_header"), page);
    header->setObjectName(QStringLiteral("enterPinHeader"));
    place(header, {70, 145 + dy, 200, 50});
    auto* labelPinError = wrapLabel(QString(), Qt::AlignHCenter, false, page);
    labelPinError->setObjectName(QStringLiteral("labelPinError"));
    place(labelPinError, {25, 200 + dy, 270, 50});

    auto* form = new Form(page);
    form->setObjectName(QStringLiteral("pinForm"));
    auto* spacer = new QWidget(form);
    spacer->setFixedHeight(12);
    form->addRow(spacer);
    auto* field = new ValidPasswordEntry(form);
    field->setObjectName(QStringLiteral("pinEntry"));
    field->setPlaceholderText(catalog("pinpage.enter_pin"));
    form->addEntry(field);
    place(form, {20, 190 + dy, 250, 100});

    auto* btn = button(QStringLiteral("   OK   "), Importance::high, page);
    btn->setObjectName(QStringLiteral("okButton"));
    btn->setAccessibleName(QStringLiteral("OK"));
    place(btn, {120, 275 + dy, 80, 50});
    auto* warningBtn = button(QStringLiteral("   OK   "), Importance::high, page);
    warningBtn->setObjectName(QStringLiteral("warningBtn"));
    warningBtn->setAccessibleName(QStringLiteral("OK"));
    place(warningBtn, {120, 315 + dy, 80, 50});
    warningBtn->hide();

    auto check = [this, pinStatus, data = std::move(data), window, field, btn, warningBtn, labelPinError] {
        if (field->checking) return;
        validatePassword(pinStatus, data, window, btn, warningBtn, labelPinError, field);
    };
    field->onEnter = check;
    // Which state the page was built in, for whoever inspects the page (tests, screenshots).
    field->setProperty("pinStatus", static_cast<int>(pinStatus));

    const QString space = catalog("pinpage.pin_probel");
    const QString missing = catalog("pinpage.pin_exist");
    field->setCheck([field, btn, space, missing](const QString& text) -> std::optional<QString> {
        std::optional<QString> error;
        if (checkPasStr(text))
            error = space;
        else if (text.isEmpty())
            error = missing;
        field->valid = !error;
        btn->setEnabled(field->valid && !field->checking);
        return error;
    });
    QObject::connect(btn, &QPushButton::clicked, page, check);
    // After the ninth failure the field comes back only through this button.
    QObject::connect(warningBtn, &QPushButton::clicked, page, [field, btn, warningBtn, labelPinError] {
        field->show();
        field->blockEnter = false;
        btn->show();
        // The keyboard moves before the button that has it hides, which would hand it on by tabbing.
        field->setFocus(Qt::OtherFocusReason);
        labelPinError->hide();
        labelPinError->setAccessibleName(QString());
        warningBtn->hide();
    });
    form->runFirstValidation();
    // After the automatic lock the field that takes the keyboard tells why the PIN is asked again.
    describeEntry(field, catalog("a11y.pin"), pinStatus == PinPageLock ? catalog("a11y.locked") : QString());
    return page;
}

void PinFlow::showPinPage(Window* window, PinPageState pinStatus, std::string data) {
    QWidget* page = pinPage(window, pinStatus, std::move(data));
    if (pinStatus == PinPageChange) {
        page = pageWithToolbar(m_pages.backToolBar(catalog("pin.toolbar_title"), {}, window), page);
    } else if (pinStatus == PinPageLock) {
        auto* bar = new QToolBar;
        bar->setObjectName(QStringLiteral("lockToolbar"));
        bar->addWidget(hSpacer(bar));
        bar->addWidget(newToolbarLabel(catalog("pinpage.checking_pin"), bar));
        bar->addWidget(hSpacer(bar));
        page = pageWithToolbar(bar, page);
    }
    window->setContent(page);
    if (auto* field = page->findChild<ValidPasswordEntry*>()) field->setFocus(Qt::OtherFocusReason);
}

void PinFlow::validatePassword(PinPageState pinStatus, const std::string& data, Window* window, QPushButton* btn,
                               QPushButton* warningBtn, QLabel* labelPinError, ValidPasswordEntry* field) {
    if (field == nullptr || field->value().isEmpty() || field->checking) return;
    // After the automatic lock or the change entry, the file as it is now, not as it was when the
    // page came: a save made meanwhile (a removal the server asked for, answered late) must not be
    // undone by adopting the older copy, nor, on a change, saved away under the new PIN.
    std::string current = data;
    std::optional<uint64_t> readAt;
    if (pinStatus == PinPageLock || pinStatus == PinPageChange) {
        readAt = m_store.saves();
        auto fresh = m_store.folder()->getData();
        if (!fresh) {
            // Still locked: back leads to the PIN page again; a change goes back to the accounts.
            PageBuilder back;
            if (pinStatus == PinPageLock) back = [this, data](Window* w) { showPinPage(w, PinPageLock, data); };
            m_pages.errorPage(true, catalog("pinpage.get_data"), fresh.error(), {}, window, std::move(back));
            return;
        }
        current = std::move(*fresh);
    }
    field->checking = true;
    if (btn != nullptr) btn->setEnabled(false);
    using Answer = global::Result<std::optional<store::UserData>>;
    // The two key derivations run off the GUI thread, so a slow or busy machine never stalls the
    // window. The worker only decrypts; the accounts and the PIN change on the GUI thread, and only
    // while the page that asked is still there.
    // One copy of the typed PIN, in secret storage, shared by the worker and the answer; cleared
    // when both are done with it.
    auto typed = std::make_shared<const global::SecretString>(field->secret());
    std::function<Answer(std::stop_token)> work = [typed, data = std::move(current), salt = m_store.salt,
                                                   machine = m_store.machineIDPaths()](const std::stop_token&) {
        // Decrypting nothing would succeed without any key: never let that unlock.
        if (data.empty()) return Answer(global::Error("data file is empty"));
        return store::Service::decrypt(typed->view(), salt, data, machine);
    };
    QPointer<Window> qWindow(window);
    QPointer<QPushButton> qBtn(btn);
    QPointer<QPushButton> qWarn(warningBtn);
    QPointer<QLabel> qLabel(labelPinError);
    QPointer<ValidPasswordEntry> qField(field);
    std::function<void(Answer)> done = [this, typed, pinStatus, data, readAt, qWindow, qBtn, qWarn, qLabel,
                                        qField](Answer answer) {
        if (!qWindow || !qField || !qBtn || !qWarn || !qLabel) return;
        global::MaybeError error;
        global::MaybeError kept;  // the save of what waited for the unlock
        if (answer)
            kept = m_store.adopt(typed->copy(), std::move(*answer), readAt);  // a save while checking stays
        else
            error = answer.error();
        onPinChecked(error, pinStatus, data, qWindow, qField, qBtn, qWarn, qLabel);
        if (kept) {
            global::Log("the changes that waited for the unlock were not saved: " + kept->message());
            // Shown as every failed save is, over the accounts the PIN has opened.
            m_pages.errorDialog(
                catalog("save.fail_title"),
                catalog("save.after_unlock") + QStringLiteral("\n") + QString::fromStdString(kept->message()),
                [hold = m_modals.hold()]() mutable { hold.release(); }, qWindow);
        }
    };
    m_tasks.run(field, std::move(work), std::move(done));
}

void PinFlow::onPinChecked(const global::MaybeError& error, PinPageState pinStatus, const std::string& data,
                           Window* window, ValidPasswordEntry* field, QPushButton* btn, QPushButton* warningBtn,
                           QLabel* labelPinError) {
    field->checking = false;
    btn->setEnabled(field->valid);
    if (!error) {
        Counter = 0;
        switch (pinStatus) {
            case PinPageStart:
            case PinPageLock:
                // After the start-up PIN the servers are asked for withdrawn tokens; after a lock,
                // those whose answer came while locked are asked again.
                m_session.unlocked(window, pinStatus);
                m_pages.mainPage(window);
                break;
            case PinPageChange:
                window->setContent(pageWithToolbar(m_pages.backToolBar(catalog("pinpage.change_pin"), {}, window),
                                                   m_pages.setupPage(window, true)));
                break;
        }
        return;
    }
    // Only a wrong PIN counts toward the waits and the wipe: an unreadable machine id, a damaged
    // file or a JSON error says nothing about the PIN, and retrying the right one must never wipe.
    if ((pinStatus != PinPageStart && pinStatus != PinPageLock) || !error->is(store::ErrInvalidPadding)) {
        checkValidPadding(*error, window, pinStatus, data);
        return;
    }
    ++Counter;
    if (Counter >= kWipeAfter) {
        Counter = 0;
        field->blockEnter = true;
        QWidget* wiped = wipePage(window);
        window->setContent(wiped);
        // The field that had the keyboard went with the PIN page: the page's one button takes it.
        if (auto* again = wiped->findChild<QPushButton*>(QStringLiteral("newAppButton")))
            again->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (Counter % 3 == 0) {
        field->blockEnter = true;
        btn->hide();
        pinErrorLabel(Counter, labelPinError, field, btn, warningBtn);
        field->hide();
        return;
    }
    checkValidPadding(*error, window, pinStatus, data);
}

void PinFlow::checkValidPadding(const global::Error& error, Window* window, PinPageState pinStatus,
                                const std::string& data) {
    if (error.is(store::ErrInvalidPadding)) {
        errorPinPopUp(catalog("pinpage.wrong_pin"), window);
        return;
    }
    // No PIN has been proven at start-up or after a lock: back leads to the PIN page again.
    PageBuilder back;
    if (pinStatus == PinPageStart || pinStatus == PinPageLock)
        back = [this, pinStatus, data](Window* w) { showPinPage(w, pinStatus, data); };
    m_pages.errorPage(false, catalog("pinpage.wrong_reading"), error, {}, window, std::move(back));
}

void PinFlow::errorPinPopUp(const QString& title, Window* window) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("wrongPinContent"));
    content->setFixedSize(240, 100);
    auto* heading = markdownLabel(QStringLiteral("## ") + title, content);
    heading->setObjectName(QStringLiteral("wrongPinTitle"));
    place(heading, {20, 0, 180, 20});
    auto* ok = new QPushButton(QStringLiteral("   OK   "));
    ok->setObjectName(QStringLiteral("wrongPinOk"));
    ok->setAccessibleName(QStringLiteral("OK"));
    auto* stack = backedButton(ok, {80, 40}, content);
    stack->move(80, 40);
    auto* popup = newPopup(content, window, QStringLiteral("wrongPinPopup"), {240, 100});
    popup->setEscapeButton(ok);
    describePopup(popup, title, QString(), true);
    QObject::connect(ok, &QPushButton::clicked, popup, &ModalPopup::hidePopup);
    popup->showPopup();
}

void PinFlow::pinErrorLabel(int count, QLabel* label, ValidPasswordEntry* field, QPushButton* btn,
                            QPushButton* warningBtn) {
    auto remaining = std::make_shared<int>(kWaitSeconds);
    label->show();
    updateTimer(count, *remaining, label);
    // The wait's start: the keyboard moves from the hidden field to the message, which a screen
    // reader reads once; its fixed name keeps the second-by-second countdown from being read out.
    label->setAccessibleName(label->text());
    label->setFocusPolicy(Qt::TabFocus);
    label->setFocus(Qt::OtherFocusReason);
    // The ticker belongs to the label: a page that goes away takes its countdown with it.
    auto* ticker = new QTimer(label);
    ticker->setObjectName(QStringLiteral("pinWaitTicker"));
    ticker->setInterval(m_clock.tick);
    QPointer<ValidPasswordEntry> qField(field);
    QPointer<QPushButton> qBtn(btn);
    QPointer<QPushButton> qWarn(warningBtn);
    QObject::connect(ticker, &QTimer::timeout, label, [this, count, remaining, ticker, label, qField, qBtn, qWarn] {
        if (*remaining < 0) {
            ticker->stop();
            ticker->deleteLater();
            return;
        }
        updateTimer(count, *remaining, label);
        if (*remaining == 0 && qField && qBtn && qWarn) {
            label->setFocusPolicy(Qt::NoFocus);
            if (count == 9) {
                qWarn->show();
                label->setText(catalog("pinpage.warning_1"));
                refit(label);
                label->setAccessibleName(label->text());
                // The warning's button takes the keyboard, so Enter goes on; it reads the warning.
                qWarn->setAccessibleDescription(label->text());
                qWarn->setFocus(Qt::OtherFocusReason);
            } else {
                qField->show();
                qField->blockEnter = false;
                qBtn->show();
                // The wait's end: the keyboard goes back to the field, which says so.
                qField->setAccessibleDescription(catalog("a11y.wait_over"));
                qField->setFocus(Qt::OtherFocusReason);
                label->hide();
                label->setAccessibleName(QString());
            }
        }
        --*remaining;
    });
    ticker->start();
}

void PinFlow::updateTimer(int count, int seconds, QLabel* label) {
    const std::string text = i18n::T("pinpage.fail_pin") + " " + global::CheckConter(count) +
                             i18n::T("pinpage.time_pin") + " " + global::CheckSecond(seconds);
    label->setText(QString::fromStdString(text));
    refit(label);
}

}  // namespace app
