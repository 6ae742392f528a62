// The PIN page: unlocking, the wrong-PIN pop-up, the waits after every third failure and the wipe.
#include <QtTest>

#include <filesystem>
#include <QTimer>
#include <QToolBar>

#include "app/kit/images.h"
#include "global/encoding.h"
#include "store/crypto.h"
#include "harness.h"

using apptest::Harness;
using apptest::u8;

namespace {

// Types `pin` into the PIN page's field and presses OK; waits for the answer of the check.
void tryPin(Harness& h, const QString& pin) {
    // The field is looked up again on every call because a finished check may have rebuilt the
    // page, leaving an earlier pointer dangling.
    auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
    QVERIFY(field != nullptr);
    // Selecting the old text first makes the typed PIN replace it rather than append to it, so
    // repeated tries each send exactly `pin`.
    field->selectAll();
    apptest::type(field, pin);
    QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
    // The answer may replace the page, and the field with it.
    QPointer<app::ValidPasswordEntry> alive(field);
    // QTRY_VERIFY spins the event loop until the check's answer arrives; the QPointer turns null
    // if that answer deleted the page, which also counts as answered.
    QTRY_VERIFY(alive.isNull() || !alive->checking);
}

void closeWrongPinPopup() {
    auto* popup = apptest::shownPopup();
    QVERIFY(popup != nullptr);
    // Only the pop-up's own OK button is clicked, so the check below shows that this button alone
    // closes it.
    QTest::mouseClick(popup->findChild<QPushButton*>(QStringLiteral("wrongPinOk")), Qt::LeftButton);
    QVERIFY(apptest::shownPopup() == nullptr);
}

}  // namespace

class PinPageTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function, so every test starts in Russian even after englishWaitText
    // switches the language to English.
    void init() { i18n::SetLanguage(i18n::Language::ru); }

    void layoutAtStartUp() {
        Harness h;
        // The vault file is written before start so the program finds an existing PIN and opens
        // the PIN page rather than a set-up page.
        h.writeVault("123456");
        QVERIFY(h.start());
        QCOMPARE(h.page()->objectName(), QStringLiteral("pinPage"));
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        auto* ok = h.find<QPushButton>("okButton");
        QCOMPARE(field->placeholderText(), u8("Введите PIN-код"));
        // OK stays disabled while the field is empty; one typed character enables it, as checked
        // below.
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ok->geometry(), QRect(120, 275, 80, 50));
        QCOMPARE(ok->text(), QStringLiteral("   OK   "));
        QVERIFY(h.find<QPushButton>("warningBtn")->isHidden());
        auto* form = h.find<app::Form>("pinForm");
        QCOMPARE(form->geometry(), QRect(20, 190, 250, 100));
        // Silent at first; typing and deleting shows the missing-PIN message.
        QCOMPARE(form->messageFor(field)->text(), QString());
        apptest::type(field, QStringLiteral("1"));
        QVERIFY(ok->isEnabled());
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(form->messageFor(field)->text(), u8("PIN-код отсутсвует"));
        // A space inside the PIN makes the field invalid again, so OK goes back to disabled.
        apptest::type(field, QStringLiteral("1 2"));
        QCOMPARE(form->messageFor(field)->text(), u8("PIN-код содерержит пробелы"));
        QVERIFY(!ok->isEnabled());
        // Enter does nothing while the field is not valid.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!field->checking);
    }

    void correctPinOpensAccountsAndResetsCount() {
        Harness h;
        // The vault holds three accounts, which the count label on the accounts page reports once
        // the PIN is right.
        h.writeVault("123456", 3);
        QVERIFY(h.start());
        tryPin(h, QStringLiteral("000000"));
        closeWrongPinPopup();
        tryPin(h, QStringLiteral("111111"));
        closeWrongPinPopup();
        // Two wrong tries leave the counter at 2 and no PIN kept in the store; the right PIN on
        // the third try must bring it back to 0.
        QCOMPARE(h.service->pinFlow().Counter, 2);
        QVERIFY(!h.service->store().hasPin());
        // A short PIN is tried like any other; Enter on the keypad checks it.
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        field->clear();
        apptest::type(field, QStringLiteral("123456"));
        // Keypad Enter sends Qt::Key_Enter with KeypadModifier, a different key from Return, so
        // this checks that both keys submit.
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        QCOMPARE(h.service->pinFlow().Counter, 0);
        // After unlocking, the store holds the PIN that was just entered.
        QVERIFY(h.service->store().pinIs("123456"));
        QCOMPARE(h.find<QLabel>("countLabel")->text(), u8("Количество: 3"));
    }

    // Both a right and a wrong PIN are run, so neither the success path nor the failure path may
    // act on a page that no longer exists.
    void answerAfterThePageIsGoneChangesNothing_data() {
        QTest::addColumn<QString>("pin");
        QTest::newRow("right PIN") << QStringLiteral("123456");
        QTest::newRow("wrong PIN") << QStringLiteral("000000");
    }
    void answerAfterThePageIsGoneChangesNothing() {
        QFETCH(QString, pin);
        Harness h;
        h.writeVault("123456", 2);
        QVERIFY(h.start());
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        apptest::type(field, pin);
        QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
        // The check runs in the background: right after the click the field is still waiting for
        // the answer.
        QVERIFY(field->checking);
        // The page goes before the check answers.
        QWidget* old = h.page();
        auto* other = new QWidget;
        other->setObjectName(QStringLiteral("otherPage"));
        h.window()->setContent(other);
        // The old page is deleted while its check is still running, so the answer arrives with
        // nothing left to update.
        delete old;
        // Waiting until no background task is left guarantees the answer has been produced, and
        // processEvents then delivers anything it queued to the GUI thread.
        QTRY_COMPARE(h.service->tasks().inFlight(), 0);
        QCoreApplication::processEvents();
        // None of the state checked below changed: the replacement page stays, no pop-up shows, no
        // PIN is stored, no accounts are loaded and nothing is counted.
        QCOMPARE(h.page(), other);
        QVERIFY(apptest::shownPopup() == nullptr);
        QVERIFY(!h.service->store().hasPin());
        QCOMPARE(h.service->store().size(), size_t{0});
        QCOMPARE(h.service->pinFlow().Counter, 0);
    }

    void wrongPinPopupKeepsText() {
        Harness h;
        h.writeVault("123456");
        QVERIFY(h.start());
        // "12" is shorter than the real PIN but is still checked and counted as one failure.
        tryPin(h, QStringLiteral("12"));
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        QVERIFY(popup->findChild<QLabel*>(QStringLiteral("wrongPinTitle"))->text().contains(u8("Неверный PIN-код")));
        // The pop-up's inner area has a fixed size of 240 by 100.
        QCOMPARE(popup->innerSize(), QSize(240, 100));
        // The pop-up takes the keyboard: Enter in the field behind it does nothing.
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!field->checking);
        // The Enter that was ignored while the pop-up was open added nothing, so the counter is
        // still 1 from the single try.
        QCOMPARE(h.service->pinFlow().Counter, 1);
        closeWrongPinPopup();
        // Closing the pop-up leaves the wrong PIN in the field instead of clearing it.
        QCOMPARE(field->value(), QStringLiteral("12"));
    }

    // By keyboard: Enter tries the PIN, Escape closes the pop-up, and the keyboard is back in the
    // field with its text as typed, so the user goes on typing where they stopped.
    void wrongPinByKeyboard() {
        Harness h;
        h.writeVault("123456");
        QVERIFY(h.start());
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        // The PIN field has the keyboard focus as soon as the page opens.
        QCOMPARE(QApplication::focusWidget(), field);
        apptest::type(field, QStringLiteral("12"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(apptest::shownPopup() != nullptr);
        // Escape goes to whichever widget the pop-up gave the focus to, not to the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(apptest::shownPopup() == nullptr);
        QCOMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(field, QStringLiteral("3456"));
        QCOMPARE(field->value(), QStringLiteral("123456"));
        QTest::keyClick(field, Qt::Key_Return);
        // A right PIN replaces the page, so the field can no longer be found.
        QTRY_VERIFY(h.find("pinEntry") == nullptr);
        QCOMPARE(h.service->pinFlow().Counter, 0);
    }

    void countdownTexts() {
        Harness h;
        h.writeVault("123456");
        QVERIFY(h.start());
        // The wait starts at 30 seconds for the third failure.
        h.service->clock.tick = std::chrono::hours(1);  // the test ticks by hand
        for (int i = 0; i < 2; ++i) {
            tryPin(h, QStringLiteral("000000"));
            closeWrongPinPopup();
        }
        tryPin(h, QStringLiteral("999999"));
        QVERIFY(apptest::shownPopup() == nullptr);  // the wait answers instead of the pop-up
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        auto* ok = h.find<QPushButton>("okButton");
        auto* label = h.find<QLabel>("labelPinError");
        QVERIFY(field->isHidden());
        QVERIFY(ok->isHidden());
        QVERIFY(field->blockEnter);
        QCOMPARE(label->text(),
                 u8("Пароль был введен неверно 3 раза. Для продолжения работы необходимо подождать 30 секунд"));
        auto* ticker = label->findChild<QTimer*>(QStringLiteral("pinWaitTicker"));
        QVERIFY(ticker != nullptr);
        // Invoking the timer's timeout signal with a direct connection runs the countdown slot at
        // once, one second per call, without any real time passing.
        auto tick = [&] { QVERIFY(QMetaObject::invokeMethod(ticker, "timeout", Qt::DirectConnection)); };
        tick();  // 30 again
        QVERIFY(label->text().endsWith(u8("30 секунд")));
        tick();
        QVERIFY(label->text().endsWith(u8("29 секунд")));
        // Seven ticks go from 29 down to 22; the label changes the word's ending by number: 30 and
        // 29 take "секунд", 22 takes "секунды", 21 and 1 take "секунду".
        for (int s = 28; s >= 22; --s) tick();
        QVERIFY(label->text().endsWith(u8("22 секунды")));
        tick();
        QVERIFY(label->text().endsWith(u8("21 секунду")));
        // The tick count so far is 1 + 1 + 7 + 1 + 20 = 30, so the label reads "1 секунду" and the
        // field is still hidden.
        for (int s = 20; s >= 1; --s) tick();
        QVERIFY(label->text().endsWith(u8("1 секунду")));
        QVERIFY(field->isHidden());
        tick();  // the 31st tick releases the page
        QVERIFY(!field->isHidden());
        QVERIFY(!ok->isHidden());
        QVERIFY(label->isHidden());
        QVERIFY(!field->blockEnter);
        // The PIN typed before the wait survives it.
        QCOMPARE(field->value(), QStringLiteral("999999"));
        tick();  // the 32nd ends the task
        // QTRY_ lets the event loop run until the ticker is gone, because it may be removed only
        // after control returns to the loop.
        QTRY_VERIFY(label->findChild<QTimer*>(QStringLiteral("pinWaitTicker")) == nullptr);
    }

    void waitsWarningAndWipe() {
        Harness h;
        h.writeVault("123456", 2);
        QVERIFY(h.start());
        // Trace: failures 1, 2, 4, 5, 7 and 8 show the pop-up; failures 3 and 6 start a wait that
        // ends by itself; failure 9 ends in the wipe warning; failure 10, after the loop, wipes
        // the data.
        for (int failure = 1; failure <= 9; ++failure) {
            tryPin(h, QStringLiteral("bad%1").arg(failure));
            QCOMPARE(h.service->pinFlow().Counter, failure);
            auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
            // failure % 3 is 0 only for 3, 6 and 9, the tries that start a wait instead of showing
            // the pop-up.
            if (failure % 3 != 0) {
                closeWrongPinPopup();
                continue;
            }
            QVERIFY(apptest::shownPopup() == nullptr);
            QVERIFY(field->isHidden());
            // Enter does nothing during the wait, even with the focus on the hidden field.
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
            QVERIFY(!field->checking);
            if (failure < 9) {
                // After the 3rd and 6th failures the page comes back by itself once the wait is
                // over.
                QTRY_VERIFY(!field->isHidden());
                continue;
            }
            auto* warning = h.find<QPushButton>("warningBtn");
            QTRY_VERIFY(!warning->isHidden());
            QCOMPARE(h.find<QLabel>("labelPinError")->text(),
                     u8("Пароль был введен неверно 9 раз. Если 10-ая попытка завершится неудачно, то все данные, "
                        "хранящиеся в приложении, будут удалены"));
            QVERIFY(field->isHidden());
            // The keyboard is on the warning's button, not on the hidden field: Enter goes on.
            QCOMPARE(QApplication::focusWidget(), warning);
            QTest::keyClick(warning, Qt::Key_Return);
            // Enter on the warning button hides the warning and shows the field and OK again, so
            // the tenth try can be typed.
            QVERIFY(!field->isHidden());
            QVERIFY(warning->isHidden());
            QVERIFY(!h.find<QPushButton>("okButton")->isHidden());
            QCOMPARE(QApplication::focusWidget(), field);
        }
        tryPin(h, QStringLiteral("bad10"));
        QCOMPARE(h.page()->objectName(), QStringLiteral("wipePage"));
        // The wipe sets the counter back to 0 and empties the store.
        QCOMPARE(h.service->pinFlow().Counter, 0);
        QCOMPARE(h.service->store().size(), size_t{0});
        QVERIFY(testsupport::FileExists(h.machine.dataFile()));
        // The data file is kept but emptied, not removed.
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), std::string());
        // The wipe page's picture loaded properly rather than falling back.
        QVERIFY(!h.find<app::Image>("shred")->isFallback());
        QCOMPARE(h.find<QPushButton>("newAppButton")->text(), u8("Настроить приложение заново"));
        // The page's one button has the keyboard.
        QCOMPARE(QApplication::focusWidget(), h.find<QWidget>("newAppButton"));
        QTest::keyClick(h.find<QPushButton>("newAppButton"), Qt::Key_Return);
        QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));
        // The set-PIN page reached after a wipe has no toolbar, so there is no way back to the
        // wiped state.
        QVERIFY(h.page()->findChild<QToolBar*>() == nullptr);
        apptest::type(h.find<QLineEdit>("pinEntry"), QStringLiteral("654321"));
        apptest::type(h.find<QLineEdit>("pinRepeatEntry"), QStringLiteral("654321"));
        QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
        QCOMPARE(h.page()->objectName(), QStringLiteral("startPage"));
    }

    void englishWaitText() {
        Harness h;
        h.writeVault("123456");
        QVERIFY(h.start());
        // The language changes after start; the wait text is built at the time of the failure, so
        // it comes out in English.
        i18n::SetLanguage(i18n::Language::en);
        h.service->clock.tick = std::chrono::hours(1);
        // Setting the counter to 2 by hand makes this single wrong try the third failure, which
        // starts the 30-second wait.
        h.service->pinFlow().Counter = 2;
        tryPin(h, QStringLiteral("000000"));
        QCOMPARE(h.find<QLabel>("labelPinError")->text(),
                 QStringLiteral("PIN was entered incorrectly 3 times. To continue, you need to wait 30 seconds"));
    }

    void changeConfirmationNeverCounts() {
        Harness h;
        h.writeVault("123456", 1);
        QVERIFY(h.start());
        const std::string data = testsupport::ReadFile(h.machine.dataFile());
        (void)h.service->store().adopt(global::SecretString("123456"), std::nullopt);
        h.service->pinPage(h.window(), app::PinPageChange, data);
        QVERIFY(h.page()->findChild<QToolBar*>(QStringLiteral("backToolbar")) != nullptr);
        // In change mode the form sits 60 pixels higher than on the start-up page (y 130 against
        // 190).
        QCOMPARE(h.find("pinForm")->geometry(), QRect(20, 130, 250, 100));
        // Twelve wrong tries, more than the ten that would wipe on the start page, still count
        // nothing and leave the file byte for byte unchanged.
        for (int i = 0; i < 12; ++i) {
            tryPin(h, QStringLiteral("000000"));
            closeWrongPinPopup();
        }
        QCOMPARE(h.service->pinFlow().Counter, 0);
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), data);
        tryPin(h, QStringLiteral("123456"));
        QCOMPARE(h.page()
                     ->findChild<QToolBar*>(QStringLiteral("backToolbar"))
                     ->findChild<QLabel*>(QStringLiteral("toolbarLabel"))
                     ->text(),
                 u8("Смена PIN-кода приложения"));
        QCOMPARE(h.find("setPinForm")->geometry(), QRect(20, 145, 250, 100));
        // A changed PIN is saved under the new PIN and leads back to the accounts.
        apptest::type(h.find<QLineEdit>("pinEntry"), QStringLiteral("abcdef"));
        apptest::type(h.find<QLineEdit>("pinRepeatEntry"), QStringLiteral("abcdef"));
        QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
        QCOMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
        // A fresh service using the same machine-ID files proves that the file on disk now opens
        // under the new PIN alone.
        store::Service check;
        check.SetMachineIDPaths(h.machine.machineID);
        // DecryptData reports success as std::nullopt; the single account written by writeVault is
        // still there afterwards.
        QVERIFY(check.DecryptData("abcdef", store::kApplicationSalt, testsupport::ReadFile(h.machine.dataFile())) ==
                std::nullopt);
        QCOMPARE(check.size(), size_t{1});
    }

    // Only a wrong PIN counts toward the waits and the wipe; a failure that says nothing about the
    // PIN shows the error page and counts nothing, however often the right PIN is retried.
    void whatCountsTowardTheWipe_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("counted");
        // Only a wrong PIN (with an intact file or a cut one) shows the pop-up and counts; every
        // other row retries the right PIN ten times, reaches the error page each time and counts
        // nothing.
        QTest::newRow("wrong PIN") << QStringLiteral("none") << QStringLiteral("000000") << 2 << 2;
        QTest::newRow("file not base32") << QStringLiteral("base32") << QStringLiteral("123456") << 10 << 0;
        QTest::newRow("machine id unreadable") << QStringLiteral("machine") << QStringLiteral("123456") << 10 << 0;
        QTest::newRow("machine id files empty")
            << QStringLiteral("empty machine") << QStringLiteral("123456") << 10 << 0;
        QTest::newRow("not JSON under the right PIN") << QStringLiteral("json") << QStringLiteral("123456") << 10 << 0;
        // A file that lost its end fails the padding check under the right key too.
        QTest::newRow("file cut short, right PIN") << QStringLiteral("cut") << QStringLiteral("123456") << 10 << 0;
        QTest::newRow("file cut short, wrong PIN") << QStringLiteral("cut") << QStringLiteral("000000") << 2 << 2;
        QTest::newRow("last block damaged, right PIN")
            << QStringLiteral("damaged") << QStringLiteral("123456") << 10 << 0;
    }
    void whatCountsTowardTheWipe() {
        QFETCH(QString, failure);
        QFETCH(QString, pin);
        QFETCH(int, tries);
        QFETCH(int, counted);
        Harness h;
        h.writeVault("123456", 3);
        if (failure == QLatin1String("cut")) {
            // Cut at a file-system block's end: 128 characters are 80 bytes, whole cipher blocks.
            const std::string whole = testsupport::ReadFile(h.machine.dataFile());
            // 1024 characters are 8 groups of 128, so 640 bytes, which is 40 whole 16-byte cipher
            // blocks; the cut therefore decrypts but loses the original padding.
            QVERIFY(whole.size() > 1024);
            testsupport::WriteFile(h.machine.dataFile(), whole.substr(0, 1024));
        } else if (failure == QLatin1String("damaged")) {
            std::string text = testsupport::ReadFile(h.machine.dataFile());
            // The trailing '=' characters are Base32 padding; stepping back from the last real
            // character lands inside the last cipher block.
            const size_t last = text.find_last_not_of('=');
            // Swapping between 'A' and 'B' always changes the character, whichever of the two it
            // was.
            text[last - 3] = text[last - 3] == 'A' ? 'B' : 'A';
            testsupport::WriteFile(h.machine.dataFile(), text);
        } else if (failure == QLatin1String("base32")) {
            testsupport::WriteFile(h.machine.dataFile(), "this is not base32!");
        } else if (failure == QLatin1String("json")) {
            // The key is derived with the same PIN, machine ID and salt as the application uses,
            // so the data decrypts and unpads correctly and only the JSON parse fails.
            const std::string key(
                store::pinHash("123456", *store::systemID(h.machine.machineID), store::kApplicationSalt)->view());
            auto padded = store::pkcs7Pad("{\"Period\":", 16);
            auto cipher = store::aesCBCEncrypt(key, store::kApplicationSalt, padded->view());
            testsupport::WriteFile(h.machine.dataFile(), global::Base32Encode(*cipher));
        }
        // This snapshot is compared at the end to show that no row wipes or rewrites the file.
        const std::string before = testsupport::ReadFile(h.machine.dataFile());
        QVERIFY(h.start());
        if (failure == QLatin1String("machine"))
            h.service->SetMachineIDPaths({h.machine.dir.file("none-1"), h.machine.dir.file("none-2")});
        if (failure == QLatin1String("empty machine")) {
            // As when /dev/null is mounted over both files: they read, and hold nothing.
            testsupport::WriteFile(h.machine.dir.file("empty-1"), "");
            // One file is empty and the other holds only a newline, so both read without error yet
            // provide no ID.
            testsupport::WriteFile(h.machine.dir.file("empty-2"), "\n");
            h.service->SetMachineIDPaths({h.machine.dir.file("empty-1"), h.machine.dir.file("empty-2")});
        }
        for (int i = 0; i < tries; ++i) {
            tryPin(h, pin);
            // Only rows that count expect the wrong-PIN pop-up; the others must land on the error
            // page.
            if (counted > 0) {
                closeWrongPinPopup();
                continue;
            }
            QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));
            QCOMPARE(h.find<QLabel>("errorMessage")->text(), u8("Ошибка с обработкой PIN-кода!"));
            h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
            QCOMPARE(h.page()->objectName(), QStringLiteral("pinPage"));
            // After the back action the page returns in start mode, the mode it was opened in.
            QCOMPARE(h.find<app::ValidPasswordEntry>("pinEntry")->property("pinStatus").toInt(),
                     int(app::PinPageStart));
        }
        // The counter ends at 2 for the counting rows (two tries) and at 0 for the rest, even
        // after ten tries.
        QCOMPARE(h.service->pinFlow().Counter, counted);
        QVERIFY(!h.service->store().hasPin());
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), before);  // nothing wiped
    }

    void wipePageTellsWhenTheFileWasNotEmptied() {
        Harness h;
        h.writeVault("123456", 2);
        QVERIFY(h.start());
        // "data.cfg" cannot be opened any more: it is a folder now.
        std::filesystem::remove(h.machine.dataFile());
        std::filesystem::create_directories(h.machine.dataFile());
        // The wipe page is built directly, so the wipe is attempted on a path that is now a
        // folder.
        h.window()->setContent(h.service->pinFlow().wipePage(h.window()));
        const QString text = h.find<QLabel>("wipeWarning")->text();
        // The warning begins with the catalog's wipe-failed text instead of the usual wipe text;
        // the store is emptied all the same.
        QVERIFY2(text.startsWith(apptest::catalogText("pinpage.wipe_failed")), qPrintable(text));
        QVERIFY(text != apptest::catalogText("pinpage.warning_2"));
        QCOMPARE(h.service->store().size(), size_t{0});
    }

    void emptyContentNeverUnlocks() {
        Harness h;
        h.writeVault("123456", 2);
        QVERIFY(h.start());
        // The file was emptied behind the program's back before a lock.
        std::filesystem::resize_file(h.machine.dataFile(), 0);
        // Lock mode is opened with empty file content, so no PIN can decrypt it.
        h.service->pinPage(h.window(), app::PinPageLock, std::string());
        QVERIFY(h.page()->findChild<QToolBar*>(QStringLiteral("lockToolbar")) != nullptr);
        tryPin(h, QStringLiteral("anything"));
        // Even an arbitrary PIN reaches the error page rather than the wrong-PIN pop-up, since the
        // empty content is treated as unreadable data.
        QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        // Going back restores lock mode, not start mode.
        QCOMPARE(h.find<app::ValidPasswordEntry>("pinEntry")->property("pinStatus").toInt(), int(app::PinPageLock));
        QVERIFY(!h.service->store().hasPin());
    }
};

QTEST_MAIN(PinPageTest)
#include "pinpage_test.moc"
