// First start, the PIN setup page and its rules, and what a PIN writes.
#include <QtTest>

#include <sys/resource.h>

#include "harness.h"

using apptest::Harness;
using apptest::u8;

class SetPinTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before every test function, so each one starts in Russian and the expected
    // Russian texts hold even after a test that changed the language.
    void init() { i18n::SetLanguage(i18n::Language::ru); }

    // A new Harness starts with no app folder; the first start must create it, leave the data file
    // empty and write only the language into the settings file.
    void firstRunCreatesFilesAndShowsSetupInRussian() {
        Harness h;
        QVERIFY(!testsupport::FileExists(h.machine.appFolder()));
        QVERIFY(h.start());
        QVERIFY(testsupport::FileExists(h.machine.dataFile()));
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), std::string());
        QCOMPARE(testsupport::ReadFile(h.machine.settingsFile()), std::string(R"({"language":"ru"})"));
        QCOMPARE(h.window()->windowTitle(), QStringLiteral("Corvane 2FA Desktop"));
        // Size, minimum and maximum are all 320 by 480, so the window cannot be resized.
        QCOMPARE(h.window()->size(), QSize(320, 480));
        QCOMPARE(h.window()->minimumSize(), QSize(320, 480));
        QCOMPARE(h.window()->maximumSize(), QSize(320, 480));
        QVERIFY(!h.window()->windowIcon().isNull());
        QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));
        QCOMPARE(h.find<QLabel>("mainLabel")->text(),
                 u8("Для начала работы с приложением необходимо придумать PIN-код. При утере PIN-кода его "
                    "восстановление невозможно"));
        QCOMPARE(h.find<QLineEdit>("pinEntry")->placeholderText(), u8("PIN-код"));
        QCOMPARE(h.find<QLineEdit>("pinEntry")->echoMode(), QLineEdit::Password);
        auto* ok = h.find<QPushButton>("okButton");
        QVERIFY(!ok->isEnabled());
        QCOMPARE(ok->geometry(), QRect(120, 330, 80, 50));
        QCOMPARE(h.find("setPinForm")->geometry(), QRect(20, 210, 250, 100));
    }

    void englishSettingsGiveEnglishSetup() {
        Harness h;
        (void)testsupport::RunCommand("mkdir -p '" + h.machine.appFolder() + "'");
        testsupport::WriteFile(h.machine.settingsFile(), R"({"language":"en"})");
        QVERIFY(h.start());
        QCOMPARE(h.find<QLineEdit>("pinRepeatEntry")->placeholderText(), QStringLiteral("PIN code"));
        QVERIFY(h.find<QLabel>("setPinHeader")->text().contains(QStringLiteral("Set PIN code")));
    }

    // Rows cover the order of the checks: an empty field shows no message, a mismatch is reported
    // before a space or a short length ("1 2" against "1 3" gives the mismatch), length counts
    // characters rather than UTF-8 bytes (three Cyrillic letters are six bytes and still fail),
    // and a tab is not treated as a space.
    void rules_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("message");
        // An empty QString is the expected message when no rule is broken.
        const QString none;
        QTest::newRow("both empty") << apptest::u8("") << apptest::u8("") << false << none;
        QTest::newRow("only first") << apptest::u8("123456") << apptest::u8("") << false << none;
        QTest::newRow("only repeat") << apptest::u8("") << apptest::u8("123456") << false << none;
        QTest::newRow("five the same") << apptest::u8("12345") << apptest::u8("12345") << false
                                       << u8("Длина PIN-кода меньше 6 символов");
        QTest::newRow("six the same") << apptest::u8("123456") << apptest::u8("123456") << true << none;
        QTest::newRow("six cyrillic") << u8("абвгде") << u8("абвгде") << true << none;
        QTest::newRow("three cyrillic") << u8("абв") << u8("абв") << false << u8("Длина PIN-кода меньше 6 символов");
        QTest::newRow("space inside") << apptest::u8("123 4567") << apptest::u8("123 4567") << false
                                      << u8("PIN-код содерержит пробелы");
        QTest::newRow("last differs") << apptest::u8("123456") << apptest::u8("123457") << false
                                      << u8("PIN-коды не совпадают");
        QTest::newRow("mismatch before space")
            << apptest::u8("1 2") << apptest::u8("1 3") << false << u8("PIN-коды не совпадают");
        QTest::newRow("tab allowed") << apptest::u8("123\t456") << apptest::u8("123\t456") << true << none;
    }

    void rules() {
        QFETCH(QString, first);
        QFETCH(QString, repeat);
        QFETCH(bool, okEnabled);
        QFETCH(QString, message);
        Harness h;
        QVERIFY(h.start());
        auto* a = h.find<app::PasEntry>("pinEntry");
        auto* b = h.find<app::ValidPasEntry>("pinRepeatEntry");
        auto* form = h.find<app::Form>("setPinForm");
        apptest::type(a, first);
        apptest::type(b, repeat);
        QCOMPARE(h.find<QPushButton>("okButton")->isEnabled(), okEnabled);
        // The repeat field's valid flag must agree with the OK button in every row.
        QCOMPARE(b->valid, okEnabled);
        // Both fields show the same message once both are filled.
        QCOMPARE(form->messageFor(b)->text(), message);
        // A message under the first field is checked only when both fields hold text, as the
        // comment above says.
        if (!first.isEmpty() && !repeat.isEmpty()) QCOMPARE(form->messageFor(a)->text(), message);
    }

    void changingFirstFieldUpdatesRepeatAtOnce() {
        Harness h;
        QVERIFY(h.start());
        auto* a = h.find<app::PasEntry>("pinEntry");
        auto* b = h.find<app::ValidPasEntry>("pinRepeatEntry");
        auto* form = h.find<app::Form>("setPinForm");
        auto* ok = h.find<QPushButton>("okButton");
        apptest::type(a, QStringLiteral("123456"));
        apptest::type(b, QStringLiteral("123456"));
        QVERIFY(ok->isEnabled());
        // Backspace leaves "12345", which is both short and different; the repeat field reports
        // the mismatch, and it does so without any key in the repeat field.
        QTest::keyClick(a, Qt::Key_Backspace);
        QVERIFY(!ok->isEnabled());
        QVERIFY(!b->valid);
        QCOMPARE(form->messageFor(b)->text(), u8("PIN-коды не совпадают"));
    }

    void enterKeys() {
        Harness h;
        QVERIFY(h.start());
        auto* a = h.find<app::PasEntry>("pinEntry");
        auto* b = h.find<app::ValidPasEntry>("pinRepeatEntry");
        a->setFocus();
        // Enter in the first field moves on even when it is empty; keypad Enter acts the same.
        QTest::keyClick(a, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), b);
        a->setFocus();
        QTest::keyClick(a, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(QApplication::focusWidget(), b);
        apptest::type(a, QStringLiteral("123456"));
        apptest::type(b, QStringLiteral("123457"));
        QTest::keyClick(b, Qt::Key_Return);
        // Enter on a mismatched pair stays on the page, writes nothing and leaves the text without
        // a line break.
        QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));  // invalid pair: nothing saved
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), std::string());
        QCOMPARE(b->value(), QStringLiteral("123457"));  // no line break inserted
        // Replacing the last 7 with a 6 makes the pair "123456" twice; keypad Enter then saves,
        // and QTRY_COMPARE allows the page change to arrive through the event loop.
        QTest::keyClick(b, Qt::Key_Backspace);
        apptest::type(b, QStringLiteral("6"));
        QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(h.page()->objectName(), QStringLiteral("startPage"));
    }

    // The PIN mixes Cyrillic letters, a hyphen and a digit, eight characters in all, so a correct
    // decryption shows that the PIN's UTF-8 bytes feed the key.
    void savedFileOpensWithThatPinAndRestartAsksForIt() {
        Harness h;
        QVERIFY(h.start());
        apptest::type(h.find<QLineEdit>("pinEntry"), u8("пин-код7"));
        apptest::type(h.find<QLineEdit>("pinRepeatEntry"), u8("пин-код7"));
        QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
        QTRY_COMPARE(h.page()->objectName(), QStringLiteral("startPage"));
        // The store must accept the same PIN, passed as UTF-8, that was typed.
        QVERIFY(h.service->store().pinIs(u8("пин-код7").toStdString()));
        const std::string text = testsupport::ReadFile(h.machine.dataFile());
        QVERIFY(!text.empty());

        // An independent decryptor: coreutils base32 and the OpenSSL command line.
        const std::string dir = h.machine.dir.path();
        // The data file holds base32 text; it is copied into the test folder so the shell pipeline
        // can read it.
        testsupport::WriteFile(dir + "/cipher.b32", text);
        auto hex = [](std::string_view bytes) {
            // Each byte becomes two lowercase hex digits, high nibble first: byte 200 gives "c8".
            static const char* digits = "0123456789abcdef";
            std::string out;
            for (unsigned char c : bytes) {
                out += digits[c >> 4];
                out += digits[c & 15];
            }
            return out;
        };
        int status = -1;
        // Stage one: PBKDF2 with SHA-256 and 4096 rounds over the PIN, salted with the application
        // salt, gives 32 bytes; tr strips the colons and newline from openssl's output to leave
        // plain hex.
        const std::string first = testsupport::RunCommand(
            "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:" + u8("пин-код7").toStdString() +
                "' -kdfopt hexsalt:" + hex(store::kApplicationSalt) + " -kdfopt iter:4096 PBKDF2 | tr -d ':\\n'",
            &status);
        QCOMPARE(status, 0);
        // Stage two feeds the stage-one hex back in as the password, with a fixed text salt and
        // the same digest and rounds; its 32 bytes are the AES-256 key.
        const std::string key = testsupport::RunCommand(
            "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + first +
                " -kdfopt salt:0123456789abcdef0123456789abcdef -kdfopt iter:4096 PBKDF2 | tr -d ':\\n'",
            &status);
        QCOMPARE(status, 0);
        // The file is base32-decoded and decrypted with AES-256-CBC, taking the key from stage two
        // and the IV from the application salt's hex.
        const std::string plain =
            testsupport::RunCommand("base32 -d '" + dir + "/cipher.b32' | openssl enc -d -aes-256-cbc -K " + key +
                                        " -iv " + hex(store::kApplicationSalt),
                                    &status);
        QCOMPARE(status, 0);
        // The plain text must carry a tickets key in either spelling; on failure it is printed.
        QVERIFY2(plain.find("\"Tickets\"") != std::string::npos || plain.find("\"tickets\"") != std::string::npos,
                 plain.c_str());

        // Nothing is written when the program ends; the next start asks for the PIN.
        h.reset();
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), text);
        QVERIFY(h.start());
        QCOMPARE(h.page()->objectName(), QStringLiteral("pinPage"));
    }

    void failedSaveShowsErrorAndKeepsFileEmpty() {
        Harness h;
        QVERIFY(h.start());
        // The machine id cannot be read: the save fails and says so.
        h.service->SetMachineIDPaths({h.machine.dir.file("none-1"), h.machine.dir.file("none-2")});
        apptest::type(h.find<QLineEdit>("pinEntry"), QStringLiteral("123456"));
        apptest::type(h.find<QLineEdit>("pinRepeatEntry"), QStringLiteral("123456"));
        QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
        QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));
        QCOMPARE(h.find<QLabel>("errorMessage")->text(), u8("Не удалось сохранить данные!"));
        QCOMPARE(h.find<QPlainTextEdit>("errorText")->toPlainText(), u8("не удалось получить идентификатор системы"));
        // The failed save must leave no PIN in the store and the data file empty.
        QVERIFY(!h.service->store().hasPin());
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), std::string());
        // Back leads to the setup again: no PIN is in force.
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));
    }

    // Started under a file size limit (ulimit -f 0), the program is not ended by the signal the
    // limit sends: the settings stay unwritten, and the PIN's save shows its error.
    void fileSizeLimitIsAnErrorNotTheEnd() {
        Harness h;
        // Limit saves the current file size limit, lowers only the soft limit to zero, and its
        // destructor puts the saved limits back; under a zero limit a write that grows a file
        // raises SIGXFSZ, whose default action ends the process.
        struct Limit {
            rlimit before{};
            Limit() {
                ::getrlimit(RLIMIT_FSIZE, &before);
                rlimit none = before;
                none.rlim_cur = 0;
                ::setrlimit(RLIMIT_FSIZE, &none);
            }
            ~Limit() { ::setrlimit(RLIMIT_FSIZE, &before); }
        };
        QString shown;
        {
            // The limit lives only in this block, so the files are read afterwards with the limit
            // restored.
            const Limit limit;
            QVERIFY(h.start());
            QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));
            apptest::type(h.find<QLineEdit>("pinEntry"), QStringLiteral("123456"));
            apptest::type(h.find<QLineEdit>("pinRepeatEntry"), QStringLiteral("123456"));
            QTest::mouseClick(h.find<QPushButton>("okButton"), Qt::LeftButton);
            QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));
            shown = h.find<QPlainTextEdit>("errorText")->toPlainText();
        }
        // "File too large" is the system's text for EFBIG, so the save's error shows the refused
        // write and not some other failure.
        QVERIFY2(shown.contains(QStringLiteral("File too large")), qPrintable(shown));
        QVERIFY(!h.service->store().hasPin());
        QCOMPARE(testsupport::ReadFile(h.machine.dataFile()), std::string());
        QCOMPARE(testsupport::ReadFile(h.machine.settingsFile()), std::string());
        // The app folder must hold exactly two files, counting hidden ones, and the checks above
        // find both read as empty.
        QCOMPARE(QDir(QString::fromStdString(h.machine.appFolder())).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // The keyboard is in the first field on every way to the page: the first start, a PIN change
    // and the wipe, where the page replaces one whose focused widget went with it.
    void firstFieldHasTheKeyboard() {
        Harness h;
        QVERIFY(h.start());
        QCOMPARE(QApplication::focusWidget(), h.find<QWidget>("pinEntry"));
        (void)h.service->store().adopt(global::SecretString("123456"), std::nullopt);
        (void)h.service->store().mutate([](store::UserData&) {});
        // PinPageChange opens the PIN page for changing the PIN, and the first field must have the
        // keyboard there too.
        h.service->pinPage(h.window(), app::PinPageChange, testsupport::ReadFile(h.machine.dataFile()));
        auto* field = h.find<QLineEdit>("pinEntry");
        QCOMPARE(QApplication::focusWidget(), field);
        apptest::type(field, QStringLiteral("123456"));
        // Return with the right PIN leads to the setup form; QTRY waits until it appears.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(h.find("setPinForm") != nullptr);
        QCOMPARE(QApplication::focusWidget(), h.find<QWidget>("pinEntry"));
        // Typing into whatever has the focus must reach the new page's first field.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("654321"));
        QCOMPARE(h.find<app::FormEntry>("pinEntry")->value(), QStringLiteral("654321"));

        h.window()->setContent(h.service->pinFlow().wipePage(h.window()));
        // The wipe page's new-app button starts setup again, and focus must not stay with the
        // widget of the page that was replaced.
        h.find<QPushButton>("newAppButton")->click();
        QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));
        QCOMPARE(QApplication::focusWidget(), h.find<QWidget>("pinEntry"));
    }

    // A button that has the keyboard is pressed by Enter as by Space, as in a dialog: the user who
    // tabbed to OK or Add expects Enter to go on.
    void enterPressesTheFocusedButton() {
        Harness h;
        QVERIFY(h.start());
        apptest::type(h.find<QLineEdit>("pinEntry"), QStringLiteral("123456"));
        apptest::type(h.find<QLineEdit>("pinRepeatEntry"), QStringLiteral("123456"));
        auto* ok = h.find<QPushButton>("okButton");
        // TabFocusReason gives OK the focus as a Tab press would.
        ok->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), ok);
        QTest::keyClick(ok, Qt::Key_Return);
        QTRY_COMPARE(h.page()->objectName(), QStringLiteral("startPage"));

        auto* add = h.find<QPushButton>("addButton");
        add->setFocus(Qt::TabFocusReason);
        // Keypad Enter on Add must open the add popup as Return did on OK.
        QTest::keyClick(add, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(apptest::shownPopup() != nullptr);
        QCOMPARE(apptest::shownPopup()->objectName(), QStringLiteral("addPopup"));

        // A disabled button stays as it is.
        h.window()->setContent(h.service->setupPage(h.window(), false));
        auto* disabled = h.find<QPushButton>("okButton");
        QVERIFY(!disabled->isEnabled());
        QTest::keyClick(h.window(), Qt::Key_Return);
        QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));
    }

    void changePageHasNoLabelAndSitsHigher() {
        Harness h;
        QVERIFY(h.start());
        // Passing true builds the change variant: with no main label the form sits 65 pixels
        // higher (210 to 145), and the OK button moves up by the same 65 (330 to 265).
        QWidget* page = h.service->setupPage(h.window(), true);
        h.window()->setContent(page);
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("mainLabel")) == nullptr);
        QCOMPARE(page->findChild<QWidget*>(QStringLiteral("setPinForm"))->geometry(), QRect(20, 145, 250, 100));
        QCOMPARE(page->findChild<QPushButton*>(QStringLiteral("okButton"))->geometry(), QRect(120, 265, 80, 50));
    }
};

// The moc output is included because SetPinTest declares Q_OBJECT in this source file.
QTEST_MAIN(SetPinTest)
#include "setpin_test.moc"
