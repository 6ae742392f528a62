/*
 * Builds the PIN page used at start-up, on a PIN change and after a lock, and checks what is typed
 * there. The page keeps its context (state, data, window, buttons, error label) on the
 * ValidPasswordEntry, so a click on OK hands everything to validatePassword. That method starts
 * one worker thread; the worker leaves its answer in m_pinCheckResult and queues takePinCheck on
 * the GUI object. takePinCheck passes the answer to onPinChecked, which opens the next page or
 * handles the failure. Counter lives on the Service and survives page changes: every third failure
 * at start-up or after a lock starts a countdown, and the tenth wipes all accounts.
 */
#include <memory>

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/entries.h"
#include "app/images.h"
#include "app/popup.h"
#include "app/service.h"
#include "app/theme.h"
#include "app/toolbars.h"
#include "app/widgets.h"
#include "app/window.h"
#include "global/log.h"
#include "global/words.h"
#include "i18n/i18n.h"

namespace app {
namespace {

// Length of the countdown after every third failed PIN.
constexpr int kWaitSeconds = 30;
// The tenth failure in a row at start-up or after a lock wipes the accounts.
constexpr int kWipeAfter = 10;

}  // namespace

// Elements are placed at fixed coordinates. With a toolbar they move up by 60, so the header sits
// at y 85 instead of 145.
QWidget* Service::pinPage(Window* window, PinPageState pinStatus, std::string data) {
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
    place(btn, {120, 275 + dy, 80, 50});
    // A second OK at a lower position, hidden until the countdown after the ninth failure ends.
    auto* warningBtn = button(QStringLiteral("   OK   "), Importance::high, page);
    warningBtn->setObjectName(QStringLiteral("warningBtn"));
    place(warningBtn, {120, 315 + dy, 80, 50});
    warningBtn->hide();

    // The field carries the page's context, so the OK handler reads the state and data from it.
    field->pinStatus = pinStatus;
    field->data = std::move(data);
    field->window = window;
    field->btn = btn;
    field->warningBtn = warningBtn;
    field->labelPinError = labelPinError;
    field->servise = this;

    const QString space = catalog("pinpage.pin_probel");
    const QString missing = catalog("pinpage.pin_exist");
    // Reports the checkPasStr message first, then the empty-field message. The result sets
    // field->valid, and OK is enabled only when the text is valid and no check is running.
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
    QObject::connect(btn, &QPushButton::clicked, page, [this, field, btn, warningBtn, labelPinError] {
        // Ignored while a check is running, so one click starts one worker.
        if (field->checking) return;
        validatePassword(field->pinStatus, field->data, field->window, btn, warningBtn, labelPinError, field);
    });
    // After the ninth failure the field comes back only through this button.
    QObject::connect(warningBtn, &QPushButton::clicked, page, [field, btn, warningBtn, labelPinError] {
        field->show();
        field->blockEnter = false;
        btn->show();
        labelPinError->hide();
        warningBtn->hide();
        field->setFocus(Qt::OtherFocusReason);
    });
    // Runs the check once before any typing, so OK's state matches the field from the start.
    form->runFirstValidation();
    return page;
}

void Service::showPinPage(Window* window, PinPageState pinStatus, std::string data) {
    QWidget* page = pinPage(window, pinStatus, std::move(data));
    // A change gets a toolbar with a way back. A lock gets only a title bar, with no way back.
    // Start-up gets no toolbar.
    if (pinStatus == PinPageChange) {
        page = pageWithToolbar(goBackToolBar(catalog("pin.toolbar_title"), {}, window), page);
    } else if (pinStatus == PinPageLock) {
        auto* bar = new QToolBar;
        bar->setObjectName(QStringLiteral("lockToolbar"));
        bar->addWidget(hSpacer(bar));
        bar->addWidget(newToolbarLabel(catalog("pinpage.checking_pin"), bar));
        bar->addWidget(hSpacer(bar));
        page = pageWithToolbar(bar, page);
    }
    window->setContent(page);
    // Focus is set once the page is in the window.
    if (auto* field = page->findChild<ValidPasswordEntry*>()) field->setFocus(Qt::OtherFocusReason);
}

void Service::validatePassword(PinPageState pinStatus, const std::string& data, Window* window, QPushButton* btn,
                               QPushButton* warningBtn, QLabel* labelPinError, ValidPasswordEntry* field) {
    // Does nothing for empty text or while a check runs. The checking flag stays set until
    // onPinChecked clears it.
    if (field == nullptr || field->text().isEmpty() || field->checking) return;
    field->checking = true;
    if (btn != nullptr) btn->setEnabled(false);
    // Waits for an earlier worker to end before a new one replaces it.
    if (m_pinCheck.joinable()) m_pinCheck.join();
    m_pending.reset(new PendingPinCheck{field->text().toStdString(), pinStatus, data, window, field, btn, warningBtn,
                                        labelPinError});
    // The two key derivations run off the GUI thread, so a slow or busy machine never stalls the
    // window. Widgets stay on the GUI thread: the worker hands back only its answer.
    m_pinCheck = std::jthread([this, typed = m_pending->typed, data] {
        global::MaybeError error;
        if (data.empty()) {
            // Decrypting nothing would succeed without any key: never let that unlock.
            error = global::Error("data file is empty");
        } else {
            // The store lock is held for the whole decryption.
            Lock();
            error = DecryptData(typed, salt, data);
            Unlock();
        }
        {
            std::lock_guard guard(m_pinCheckMutex);
            m_pinCheckResult = std::move(error);
        }
        // Queued on the GUI object, so takePinCheck runs on the GUI thread.
        QMetaObject::invokeMethod(
            m_gui.get(), [this] { takePinCheck(); }, Qt::QueuedConnection);
    });
}

void Service::takePinCheck() {
    std::optional<global::MaybeError> result;
    {
        std::lock_guard guard(m_pinCheckMutex);
        // The swap takes the answer out and leaves the slot empty for the next check.
        result.swap(m_pinCheckResult);
    }
    std::unique_ptr<PendingPinCheck> pending = std::move(m_pending);
    // With no answer or no pending context, nothing happens.
    if (!result || !pending) return;
    // A page that is gone by now drops the answer.
    if (!pending->window || !pending->field || !pending->btn || !pending->warningBtn || !pending->labelPinError) return;
    onPinChecked(*result, pending->typed, pending->pinStatus, pending->data, pending->window, pending->field,
                 pending->btn, pending->warningBtn, pending->labelPinError);
}

void Service::onPinChecked(const global::MaybeError& error, const std::string& typed, PinPageState pinStatus,
                           const std::string& data, Window* window, ValidPasswordEntry* field, QPushButton* btn,
                           QPushButton* warningBtn, QLabel* labelPinError) {
    // OK comes back only if the text is still valid.
    field->checking = false;
    btn->setEnabled(field->valid);
    if (!error) {
        // Success resets the failure count and keeps the PIN. Start-up and lock lead to the main
        // page; a change leads to setting the new PIN.
        Counter = 0;
        pin = typed;
        switch (pinStatus) {
            case PinPageStart:
            case PinPageLock:
                MainPage(window);
                break;
            case PinPageChange:
                window->setContent(pageWithToolbar(goBackToolBar(catalog("pinpage.change_pin"), {}, window),
                                                   setPinPage(window, true)));
                break;
        }
        return;
    }
    // A wrong PIN while changing it is not counted.
    if (pinStatus != PinPageStart && pinStatus != PinPageLock) {
        checkValidPadding(*error, window, pinStatus, data);
        return;
    }
    // For example, failures 3, 6 and 9 start the countdown, failure 10 wipes, and the rest show a
    // message.
    ++Counter;
    if (Counter >= kWipeAfter) {
        Counter = 0;
        // The wipe page replaces this one, and Counter starts again at 0.
        field->blockEnter = true;
        window->setContent(tenFalsePinPadding(window));
        return;
    }
    if (Counter % 3 == 0) {
        // The field and OK are hidden until pinErrorLabel's countdown brings them back, or brings
        // the warning button after the ninth failure.
        field->blockEnter = true;
        btn->hide();
        pinErrorLabel(Counter, labelPinError, field, btn, warningBtn);
        field->hide();
        return;
    }
    checkValidPadding(*error, window, pinStatus, data);
}

// ErrInvalidPadding counts as a wrong PIN and gets the small pop-up. Any other error gets the
// reading-error page.
void Service::checkValidPadding(const global::Error& error, Window* window, PinPageState pinStatus,
                                const std::string& data) {
    if (error.is(store::ErrInvalidPadding)) {
        errorPinPopUp(catalog("pinpage.wrong_pin"), window);
        return;
    }
    // No PIN has been proven at start-up or after a lock: back leads to the PIN page again.
    PageBuilder back;
    if (pinStatus == PinPageStart || pinStatus == PinPageLock)
        back = [this, pinStatus, data](Window* w) { showPinPage(w, pinStatus, data); };
    errorPage(false, catalog("pinpage.wrong_reading"), error, {}, window, std::move(back));
}

// A fixed 240 by 100 pop-up whose OK hides it. Deleting on hide removes each pop-up once it is
// closed.
void Service::errorPinPopUp(const QString& title, Window* window) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("wrongPinContent"));
    content->setFixedSize(240, 100);
    auto* heading = markdownLabel(QStringLiteral("## ") + title, content);
    heading->setObjectName(QStringLiteral("wrongPinTitle"));
    place(heading, {20, 0, 180, 20});
    auto* ok = new QPushButton(QStringLiteral("   OK   "));
    ok->setObjectName(QStringLiteral("wrongPinOk"));
    auto* stack = backedButton(ok, {80, 40}, content);
    stack->move(80, 40);
    auto* popup = new ModalPopup(content, window);
    popup->setObjectName(QStringLiteral("wrongPinPopup"));
    popup->setInnerSize({240, 100});
    popup->setDeleteOnHide(true);
    QObject::connect(ok, &QPushButton::clicked, popup, &ModalPopup::hidePopup);
    popup->showPopup();
}

void Service::pinErrorLabel(int count, QLabel* label, ValidPasswordEntry* field, QPushButton* btn,
                            QPushButton* warningBtn) {
    // Shared between ticks. The text shows 30 at once, and each tick shows the current value and
    // then counts down.
    auto remaining = std::make_shared<int>(kWaitSeconds);
    label->show();
    updateTimer(count, *remaining, label);
    // The ticker belongs to the label: a page that goes away takes its countdown with it.
    auto* ticker = new QTimer(label);
    ticker->setObjectName(QStringLiteral("pinWaitTicker"));
    ticker->setInterval(tickInterval);
    QPointer<ValidPasswordEntry> qField(field);
    QPointer<QPushButton> qBtn(btn);
    QPointer<QPushButton> qWarn(warningBtn);
    // The label is the context, so no tick runs after it is gone. The other widgets are QPointers
    // and are checked before use. After the tick at 0, the next one at -1 stops the ticker and
    // deletes it.
    QObject::connect(ticker, &QTimer::timeout, label, [this, count, remaining, ticker, label, qField, qBtn, qWarn] {
        if (*remaining < 0) {
            ticker->stop();
            ticker->deleteLater();
            return;
        }
        updateTimer(count, *remaining, label);
        if (*remaining == 0 && qField && qBtn && qWarn) {
            // After the ninth failure, the warning text and its button replace the field.
            // Otherwise the field and OK come back with focus.
            if (count == 9) {
                qWarn->show();
                label->setText(catalog("pinpage.warning_1"));
                refit(label);
            } else {
                qField->show();
                qField->blockEnter = false;
                qBtn->show();
                label->hide();
                qField->setFocus(Qt::OtherFocusReason);
            }
        }
        --*remaining;
    });
    ticker->start();
}

// Combines the failure count and the seconds left, each formatted by the global helpers, and
// refits the label to the new text.
void Service::updateTimer(int count, int seconds, QLabel* label) {
    const std::string text = i18n::T("pinpage.fail_pin") + " " + global::CheckConter(count) +
                             i18n::T("pinpage.time_pin") + " " + global::CheckSecond(seconds);
    label->setText(QString::fromStdString(text));
    refit(label);
}

QWidget* Service::tenFalsePinPadding(Window* window) {
    Lock();
    while (!Data.Tickets.empty()) Data.Tickets.erase(Data.Tickets.size() - 1);
    auto file = openFile(true);  // empties the file; closed at once
    Unlock();
    // A failed open is only logged; the wipe page is shown anyway.
    if (!file) global::Log(file.error().message());

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("wipePage"));
    auto* layout = new QVBoxLayout(page);
    const int pad = static_cast<int>(myTheme{}.Size("padding"));
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(pad);
    auto* heading = markdownLabel(catalog("pinpage.attention"), page);
    heading->setObjectName(QStringLiteral("attentionHeader"));
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    auto* warning = wrapLabel(catalog("pinpage.warning_2"), Qt::AlignHCenter, false, page);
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
    layout->addStretch(1);
    QObject::connect(again, &QPushButton::clicked, page,
                     [this, window] { window->setContent(setPinPage(window, false)); });
    return page;
}

}  // namespace app
