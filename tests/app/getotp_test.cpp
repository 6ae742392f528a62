// Adding accounts through the add dialog against a loopback authentication server.
#include <QtTest>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <thread>

#include "app/kit/generaldialog.h"
#include "app/accounts/listotp.h"
#include "global/encoding.h"
#include "harness.h"
#include "store/otpcodes.h"
#include "support/auth_server.h"

using apptest::Harness;
using apptest::u8;
using nlohmann::json;
using testsupport::ActivationReply;
using testsupport::AuthServer;
using testsupport::Reply;

namespace {

const std::string kPin = "135790";
const std::string kKey = global::Base32Encode("0123456789abcdef").substr(0, 26);
const std::string kRequest = "3f2a9c1e-7b4d-4c1a-9e7f-0a1b2c3d4e5f";

json content(const std::string& otp, const std::string& token = "tok-1") {
    return {{"otp", otp}, {"tokenUID", token}, {"authkey", "k3y"}};
}

// A 200 answer to "/register" for an account of `kind`, sealed under `key` unless it is empty.
Reply answer(const std::string& kind, const std::string& otp, const std::string& token = "tok-1",
             const std::string& key = "") {
    return Reply::Json(200, ActivationReply(kind, content(otp, token), key));
}

}  // namespace

class GetOtpTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;
    std::unique_ptr<AuthServer> server;
    std::vector<std::pair<std::string, std::vector<std::string>>> chains;

    std::string link(bool withKey = true) const {
        return "mavticket://" + kRequest + "?address=" + server->Address() + (withKey ? "&key=" + kKey : "") +
               "&pinLen=6";
    }

    // The no-accounts or main page of an unlocked program, as after a PIN.
    void openUnlocked() {
        const auto language = i18n::Current();
        QVERIFY(h->start());
        i18n::SetLanguage(language);  // start-up read the settings file, which has none yet
        (void)h->service->store().adopt(global::SecretString(kPin), std::nullopt);
        h->service->mainPage(h->window());
    }

    size_t accounts() const { return h->service->store().size(); }

    parseurl::OtpURL account(size_t i) const { return *h->service->store().snapshot().Tickets[i]; }

    // The data file as a fresh program run would read it.
    store::UserData savedData() const {
        store::Service reader;
        reader.SetMachineIDPaths(h->machine.machineID);
        store::AppFolder folder(h->machine.configHome);
        auto text = folder.getData();
        if (!text || reader.DecryptData(kPin, store::kApplicationSalt, *text)) return {};
        return reader.snapshot();
    }

    // Opens the add dialog (the start page's button when it is there), pastes `text` through the
    // clipboard (or types it), presses Add.
    void paste(const std::string& text, bool typed = false) {
        if (auto* add = h->find<QPushButton>("addButton"))
            add->click();
        else
            h->service->addFlow().openUrlPopUp(h->window());
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->objectName(), QStringLiteral("addPopup"));
        auto* entry = popup->findChild<QPlainTextEdit*>(QStringLiteral("linkEntry"));
        QVERIFY(entry != nullptr);
        // The link carries the enrolment key: no prediction or learning by an input method.
        QVERIFY(entry->inputMethodHints().testFlags(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText));
        const QString link = QString::fromStdString(text);
        if (typed) {
            QTest::keyClicks(entry, link);
        } else {
            QGuiApplication::clipboard()->setText(link);
            QTest::keySequence(entry, QKeySequence::Paste);
        }
        // The key never reaches the field's document: it shows bullets in its place.
        QVERIFY(!entry->toPlainText().contains(QString::fromStdString(kKey)));
        QCOMPARE(entry->toPlainText().size(), link.size());
        // Nor is any of it handed to one (Wayland's text-input would carry it to the compositor).
        QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImSurroundingText | Qt::ImTextBeforeCursor);
        QCoreApplication::sendEvent(entry, &query);
        QVERIFY(!query.value(Qt::ImEnabled).toBool());
        QVERIFY(query.value(Qt::ImSurroundingText).toString().isEmpty());
        QVERIFY(query.value(Qt::ImTextBeforeCursor).toString().isEmpty());
        popup->findChild<QPushButton*>(QStringLiteral("addLinkButton"))->click();
    }

    // Presses a button of whichever pop-up is on top.
    void press(const char* name) {
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        auto* b = popup->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY2(b != nullptr, name);
        b->click();
    }

    void waitUntilSettled() { QTRY_VERIFY_WITH_TIMEOUT(!h->service->modals().active(), 10000); }

    // The card of a row on the main page.
    app::OtpCard* card(int64_t row) const {
        auto* list = h->find<app::AccountList>("otpList");
        if (list == nullptr) return nullptr;
        list->scrollToRow(row);
        return list->cardAt(row);
    }

private slots:
    void init() {
        i18n::SetLanguage(i18n::Language::en);  // the language the program is set to below
        h = std::make_unique<Harness>();
        server = std::make_unique<AuthServer>();
        chains.clear();
        h->service->push().startServerChain = [this](const std::string& address, std::vector<std::string> tokens,
                                                     app::Window*) { chains.emplace_back(address, std::move(tokens)); };
    }
    void cleanup() {
        h.reset();
        server.reset();
        i18n::SetLanguage(i18n::Language::ru);
    }

    void addDialogLooksAsDesigned() {
        openUnlocked();
        h->find<QPushButton>("addButton")->click();
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->innerSize(), QSize(290, 180));
        QVERIFY(h->service->modals().active());
        auto* entry = popup->findChild<QPlainTextEdit*>(QStringLiteral("linkEntry"));
        QCOMPARE(entry->placeholderText(), QStringLiteral("mavticket://"));
        QCOMPARE(popup->findChild<QPushButton*>(QStringLiteral("addLinkButton"))->text(), QStringLiteral("Add"));
        press("cancelAddButton");
        QVERIFY(apptest::shownPopup() == nullptr);
        QVERIFY(!h->service->modals().active());
    }

    void totpLinkEnrols() {
        openUnlocked();
        // A fixed clock, so the card's code cannot move on between the page's tick and the check.
        h->service->clock.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
        server->SetReply(
            "/register",
            answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP&digits=8&period=60&algorithm=SHA256",
                   "tok-1", kKey));
        paste(link(), true);
        waitUntilSettled();
        QCOMPARE(accounts(), size_t{1});
        const auto a = account(0);
        QCOMPARE(a.Type, std::string("totp"));
        QCOMPARE(a.Issuer, std::string("Org"));
        QCOMPARE(a.Account, std::string("alice"));
        QCOMPARE(a.RawSecret, std::string("JBSWY3DPEHPK3PXP"));
        QCOMPARE(a.Digits, int64_t{8});
        QCOMPARE(a.Totp.Period, int64_t{60});
        QCOMPARE(a.Algorithm, std::string("SHA256"));
        QCOMPARE(a.AT.Address, server->Address());
        QCOMPARE(a.AT.TokenUID, std::string("tok-1"));
        QCOMPARE(a.AT.TypeAccount, std::string("mobileotp"));
        // Saved, and the first account replaced the start page.
        const auto saved = savedData();
        QCOMPARE(saved.Tickets.size(), size_t{1});
        QCOMPARE(*saved.Tickets[0], a);
        QVERIFY(h->find("startPage") == nullptr);
        // The card shows the code of the new account, as the generator gives it for the page's clock.
        auto* c = card(0);
        QVERIFY(c != nullptr);
        const auto want = store::TotpCode(a, 1700000000);
        QVERIFY(want.ok());
        QTRY_COMPARE(c->titleLabel()->text(), QString::fromStdString(*want));
        QCOMPARE(c->subtitleLabel()->text(), QStringLiteral("Org"));
        QVERIFY(chains.empty());  // not a push account
        const auto requests = server->Requests();
        QCOMPARE(requests.size(), size_t{1});
        QCOMPARE(requests[0].Body,
                 std::string(R"({"reqID":"3f2a9c1e7b4d4c1a9e7f0a1b2c3d4e5f","pin":"","language":"en"})"));
    }

    void hotpLinkWithPlainContent() {
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://hotp/Bank:bob?secret=GEZDGNBVGY3TQOJQ&counter=7"));
        paste(link(false));
        waitUntilSettled();
        QCOMPARE(accounts(), size_t{1});
        QCOMPARE(account(0).Type, std::string("hotp"));
        QCOMPARE(account(0).Hotp.Counter, uint64_t{7});
        QCOMPARE(savedData().Tickets.size(), size_t{1});
    }

    void pushLinksStartOneChainPerNewServer() {
        openUnlocked();
        server->SetReply("/register",
                         answer("mobileauth", "otpauth://totp/Corp:carol?secret=JBSWY3DPEHPK3PXP", "push-1", kKey));
        paste(link());
        waitUntilSettled();
        QCOMPARE(accounts(), size_t{1});
        QCOMPARE(account(0).AT.TypeAccount, std::string("mobileauth"));
        QVERIFY(card(0) != nullptr);
        QCOMPARE(card(0)->titleLabel()->text(), QStringLiteral("ZivaDeza"));
        QCOMPARE(chains.size(), size_t{1});
        QCOMPARE(chains[0].first, server->Address());
        QCOMPARE(chains[0].second, std::vector<std::string>{"push-1"});
        { QVERIFY(h->service->push().polled(server->Address())); }

        // A second push account of the same server starts nothing new.
        server->SetReply("/register",
                         answer("mobileauth", "otpauth://totp/Corp:dave?secret=JBSWY3DPEHPK3PXP", "push-2", kKey));
        paste(link());
        waitUntilSettled();
        QCOMPARE(accounts(), size_t{2});
        QCOMPARE(chains.size(), size_t{1});
        // A later account only refreshes the list and the count.
        QCOMPARE(h->find<QLabel>("countLabel")->text(), QStringLiteral("Count: 2"));
    }

    void refusals_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("dialogKey");  // a message dialog over the open add dialog
        QTest::addColumn<QString>("pageKey");    // or the error page with this message
        QTest::addColumn<QString>("detail");     // and this text beneath

        const QString server = QStringLiteral("<server>");
        QTest::newRow("empty entry") << QString() << 0 << QString() << "getotp.empty_field" << QString() << QString();
        QTest::newRow("otpauth link") << QStringLiteral("otpauth://totp/A:b?secret=JBSWY3DPEHPK3PXP") << 0 << QString()
                                      << "getotp.wrong_format" << QString() << QString();
        QTest::newRow("no scheme separator")
            << QStringLiteral("mavticket:abc?address=https://auth.example.org&key=ABC") << 0 << QString() << QString()
            << "getotp.invalid_data" << QString::fromStdString(i18n::TIn(i18n::Language::en, "parseurl.fail_format"));
        QTest::newRow("server error with message")
            << server << 500 << QStringLiteral(R"({"message":"request expired"})") << QString()
            << "getotp.fail_activation" << QStringLiteral("request expired");
        QTest::newRow("not found") << server << 404 << QStringLiteral("nope") << QString() << "getotp.fail_activation"
                                   << QStringLiteral("404 Not Found");
        QTest::newRow("answer that is no account")
            << server << 200 << QString::fromStdString(ActivationReply("mobileotp", content("https://x"), ""))
            << QString() << "getotp.invalid_data" << QString();
        QTest::newRow("not JSON") << server << 200 << QStringLiteral("<html>") << QString() << "getotp.fail_activation"
                                  << QString();
    }
    void refusals() {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, dialogKey);
        QFETCH(QString, pageKey);
        QFETCH(QString, detail);
        openUnlocked();
        if (status != 0) server->SetReply("/register", Reply::Text(status, body.toStdString()));
        paste(text == QStringLiteral("<server>") ? link(false) : text.toStdString());

        if (!dialogKey.isEmpty()) {
            auto* message = apptest::shownPopup()->findChild<QLabel*>(QStringLiteral("dialogMessage"));
            QVERIFY(message != nullptr);
            QCOMPARE(message->text(), apptest::catalogText(dialogKey.toLatin1().constData()));
            press("dismissButton");
            QVERIFY(apptest::shownPopup() != nullptr);  // the add dialog stays for another try
            QCOMPARE(apptest::shownPopup()->objectName(), QStringLiteral("addPopup"));
            QVERIFY(h->service->modals().active());
            QVERIFY(server->Requests().empty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(h->find("errorPage") != nullptr, 10000);
        QCOMPARE(h->find<QLabel>("errorMessage")->text(), apptest::catalogText(pageKey.toLatin1().constData()));
        if (!detail.isEmpty())
            QVERIFY2(h->find<QPlainTextEdit>("errorText")->toPlainText().contains(detail), qPrintable(detail));
        QVERIFY(apptest::shownPopup() == nullptr);
        QCOMPARE(accounts(), size_t{0});
        QVERIFY(h->service->modals().active());  // until the user leaves the page
        h->find<QToolBar>("errorToolbar")->actions().first()->trigger();
        QVERIFY(!h->service->modals().active());
        QVERIFY(h->find("startPage") != nullptr);
    }

    // The add dialog by keyboard alone: Tab and Enter press Add, Escape closes the message and
    // the keyboard is back in the dialog, Escape cancels the dialog and the activation.
    void keyboardInTheAddDialog() {
        openUnlocked();
        h->find<QPushButton>("addButton")->click();
        auto* popup = apptest::shownPopup();
        auto* entry = popup->findChild<QPlainTextEdit*>(QStringLiteral("linkEntry"));
        auto* add = popup->findChild<QPushButton*>(QStringLiteral("addLinkButton"));
        QCOMPARE(QApplication::focusWidget(), entry);
        QTest::keyClick(entry, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), add);
        QTest::keyClick(add, Qt::Key_Return);  // an empty field: the message
        QCOMPARE(apptest::shownPopup()->objectName(), QStringLiteral("dialogPopup"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(apptest::shownPopup(), popup);
        QCOMPARE(QApplication::focusWidget(), add);
        QTest::keyClick(add, Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
        QCOMPARE(entry->toPlainText(), QStringLiteral("abc"));
        QTest::keyClick(entry, Qt::Key_Escape);
        QVERIFY(apptest::shownPopup() == nullptr);
        QVERIFY(!h->service->modals().active());

        server->SetReply("/register", Reply::Slow(std::chrono::seconds(30)));
        paste(link());
        QCOMPARE(apptest::shownPopup()->objectName(), QStringLiteral("activationPopup"));
        QVERIFY(server->WaitForRequests(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(apptest::shownPopup() == nullptr);
        QVERIFY(!h->service->modals().active());
        QTest::qWait(50);
        QVERIFY(h->find("errorPage") == nullptr);
        QCOMPARE(accounts(), size_t{0});
    }

    // Closing the window while the server works on the link asks first: kept open, the answer
    // still adds the account; a quit asked for by a signal waits for that answer to be saved, or
    // for the grace at most.
    void closeOrQuitDuringAnActivation_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("window close, kept open") << QStringLiteral("close");
        QTest::newRow("signal, the answer comes in time") << QStringLiteral("signal");
        QTest::newRow("signal, the answer comes too late") << QStringLiteral("late");
    }
    void closeOrQuitDuringAnActivation() {
        QFETCH(QString, how);
        openUnlocked();
        const bool late = how == QLatin1String("late");
        server->SetReply("/register",
                         Reply::Slow(late ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(300),
                                     answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP")));
        QCOMPARE(h->service->closeQuestion(), QString());
        paste(link(false));
        QVERIFY(server->WaitForRequests(1));
        app::AddFlow& flow = h->service->addFlow();
        QVERIFY(flow.underWay());
        QCOMPARE(h->service->closeQuestion(), apptest::catalogText("quit.activation"));
        if (how == QLatin1String("close")) {
            h->window()->close();
            auto* question = apptest::shownPopup();
            QVERIFY(question != nullptr);
            QCOMPARE(question->objectName(), QStringLiteral("closeQuestion"));
            QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("confirmNo")), Qt::LeftButton);
            QVERIFY(h->window()->isVisible());
            waitUntilSettled();
            QVERIFY(!flow.underWay());
            QCOMPARE(savedData().Tickets.size(), size_t{1});
            return;
        }
        // What the quit finds: the account saved, or (past the grace) nothing.
        int quits = 0;
        size_t savedAtQuit = 99;
        flow.whenSettled(late ? std::chrono::milliseconds(20) : std::chrono::milliseconds(20000), [&] {
            ++quits;
            savedAtQuit = savedData().Tickets.size();
        });
        QCOMPARE(quits, 0);
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 10000);
        QCOMPARE(savedAtQuit, late ? size_t{0} : size_t{1});
        QTest::qWait(30);
        QCOMPARE(quits, 1);  // once
        if (late) press("cancelActivationButton");
    }

    void cancelDuringSlowAnswer() {
        openUnlocked();
        server->SetReply("/register", Reply::Slow(std::chrono::seconds(30)));
        paste(link());
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->objectName(), QStringLiteral("activationPopup"));
        QCOMPARE(popup->findChild<QProgressBar*>()->maximum(), 0);  // endless
        QVERIFY(server->WaitForRequests(1));
        press("cancelActivationButton");
        QVERIFY(apptest::shownPopup() == nullptr);
        QVERIFY(!h->service->modals().active());  // the lock counts again
        // The answer of the cancelled exchange arrives and is dropped.
        QTest::qWait(50);
        QVERIFY(h->find("errorPage") == nullptr);
        QVERIFY(h->find("startPage") != nullptr);
        QCOMPARE(accounts(), size_t{0});

        // The next try goes through at once.
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP"));
        paste(link(false));
        waitUntilSettled();
        QCOMPARE(accounts(), size_t{1});
    }

    void duplicateQuestion_data() {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("overwrite") << true;
        QTest::newRow("duplicate") << false;
    }
    void duplicateQuestion() {
        QFETCH(bool, overwrite);
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP", "first"));
        paste(link(false));
        waitUntilSettled();
        // Another user of the same issuer, then the same issuer and name with another secret.
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:bob?secret=GEZDGNBVGY3TQOJQ", "second"));
        paste(link(false));
        waitUntilSettled();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=MFRGGZDFMZTWQ2LK", "third"));
        paste(link(false));
        QTRY_VERIFY_WITH_TIMEOUT(
            apptest::shownPopup() != nullptr && apptest::shownPopup()->objectName() == QStringLiteral("duplicatePopup"),
            10000);
        QCOMPARE(apptest::shownPopup()->innerSize(), QSize(290, 150));
        QVERIFY(h->service->modals().active());
        // The question has no way out but its two answers: Escape leaves it open.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(apptest::shownPopup()->objectName(), QStringLiteral("duplicatePopup"));
        // The keyboard starts on the answer that loses nothing: a hasty Enter keeps both accounts.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("duplicateButton"));
        press(overwrite ? "overwriteButton" : "duplicateButton");
        waitUntilSettled();
        const auto saved = savedData();
        if (overwrite) {
            QCOMPARE(accounts(), size_t{2});
            QCOMPARE(account(0).RawSecret, std::string("MFRGGZDFMZTWQ2LK"));
            QCOMPARE(account(0).AT.TokenUID, std::string("third"));
            QCOMPARE(account(1).AT.TokenUID, std::string("second"));
        } else {
            QCOMPARE(accounts(), size_t{3});
            QCOMPARE(account(0).AT.TokenUID, std::string("first"));
            QCOMPARE(account(2).AT.TokenUID, std::string("third"));
        }
        QCOMPARE(saved.Tickets.size(), accounts());
    }

    void overwriteOfARemovedPositionAppends() {
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP"));
        paste(link(false));
        waitUntilSettled();
        paste(link(false));
        QTRY_VERIFY_WITH_TIMEOUT(
            apptest::shownPopup() != nullptr && apptest::shownPopup()->objectName() == QStringLiteral("duplicatePopup"),
            10000);
        // The stored account goes away while the question is open.
        (void)h->service->store().mutate([](store::UserData& d) { d.Tickets.erase(0); });
        press("overwriteButton");
        waitUntilSettled();
        QCOMPARE(accounts(), size_t{1});
        QCOMPARE(savedData().Tickets.size(), size_t{1});
    }

    void overwriteFindsItsAccountAfterAnotherIsRemoved() {
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:bob?secret=GEZDGNBVGY3TQOJQ", "bob"));
        paste(link(false));
        waitUntilSettled();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP", "old"));
        paste(link(false));
        waitUntilSettled();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=MFRGGZDFMZTWQ2LK", "new"));
        paste(link(false));
        QTRY_VERIFY_WITH_TIMEOUT(
            apptest::shownPopup() != nullptr && apptest::shownPopup()->objectName() == QStringLiteral("duplicatePopup"),
            10000);
        // The account before the duplicate goes away from another thread while the question is open.
        std::thread worker([this] {
            (void)h->service->removal().removeWhere(
                [](const store::TicketList& tickets) -> std::optional<size_t> {
                    for (size_t i = 0; i < tickets.size(); ++i)
                        if (tickets[i]->AT.TokenUID == "bob") return i;
                    return std::nullopt;
                },
                false, h->window());
        });
        worker.join();
        press("overwriteButton");
        waitUntilSettled();
        QCOMPARE(accounts(), size_t{1});
        QCOMPARE(account(0).AT.TokenUID, std::string("new"));
        QCOMPARE(account(0).RawSecret, std::string("MFRGGZDFMZTWQ2LK"));
        QCOMPARE(savedData().Tickets.size(), size_t{1});
    }

    void secondActivationAfterACancelEndsWithItsOwnOutcome() {
        openUnlocked();
        std::atomic<int> calls{0};
        server->SetHandler("/register", [&calls](const testsupport::RecordedRequest&) {
            // The first one would add someone else, much later; the second answers soon.
            if (calls++ == 0)
                return Reply::Slow(std::chrono::seconds(30),
                                   answer("mobileotp", "otpauth://totp/Org:mallory?secret=GEZDGNBVGY3TQOJQ", "first"));
            return Reply::Slow(std::chrono::milliseconds(300),
                               answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP", "second"));
        });
        paste(link(false));
        QVERIFY(server->WaitForRequests(1));
        press("cancelActivationButton");
        paste(link(false));
        QVERIFY(server->WaitForRequests(2));
        // The cancelled exchange has answered by now; the second one's pop-up stays until its own answer.
        QTRY_COMPARE(h->service->tasks().inFlight(), 1);
        QCoreApplication::processEvents();
        QVERIFY(apptest::shownPopup() != nullptr);
        QCOMPARE(apptest::shownPopup()->objectName(), QStringLiteral("activationPopup"));
        QVERIFY(h->service->modals().active());
        waitUntilSettled();
        QCOMPARE(h->service->tasks().inFlight(), 0);
        QVERIFY(h->find("errorPage") == nullptr);
        QCOMPARE(accounts(), size_t{1});
        QCOMPARE(account(0).AT.TokenUID, std::string("second"));
    }

    // The automatic lock that reaches 0 under a pop-up waits until the pop-up is gone, then locks.
    void lockWaitsAtZeroForEveryPopup_data() {
        QTest::addColumn<QString>("popup");
        QTest::addColumn<QString>("close");
        QTest::newRow("add dialog") << QStringLiteral("addPopup") << QStringLiteral("cancelAddButton");
        QTest::newRow("activation") << QStringLiteral("activationPopup") << QStringLiteral("cancelActivationButton");
        QTest::newRow("duplicate question") << QStringLiteral("duplicatePopup") << QStringLiteral("duplicateButton");
        QTest::newRow("delete question") << QStringLiteral("confirmDialog") << QStringLiteral("confirmNo");
        QTest::newRow("wrong-PIN pop-up") << QStringLiteral("wrongPinPopup") << QStringLiteral("wrongPinOk");
    }
    void lockWaitsAtZeroForEveryPopup() {
        QFETCH(QString, popup);
        QFETCH(QString, close);
        h->service->clock.tick = std::chrono::hours(1);  // the test ticks by hand
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP"));
        paste(link(false));
        waitUntilSettled();
        QCOMPARE(h->page()->objectName(), QStringLiteral("mainPage"));
        QPointer<QTimer> ticker = h->page()->findChild<QTimer*>(QStringLiteral("lockTicker"));
        QVERIFY(ticker != nullptr);
        auto tick = [&] { QVERIFY(QMetaObject::invokeMethod(ticker, "timeout", Qt::DirectConnection)); };
        for (int i = 0; i < 120; ++i) tick();  // the default period: the countdown is at 0 now
        QCOMPARE(h->page()->objectName(), QStringLiteral("mainPage"));

        if (popup == QLatin1String("addPopup")) {
            h->service->addFlow().openUrlPopUp(h->window());
        } else if (popup == QLatin1String("activationPopup")) {
            server->SetReply("/register", Reply::Slow(std::chrono::seconds(30)));
            paste(link(false));
        } else if (popup == QLatin1String("duplicatePopup")) {
            paste(link(false));
            QTRY_VERIFY_WITH_TIMEOUT(apptest::shownPopup() != nullptr &&
                                         apptest::shownPopup()->objectName() == QStringLiteral("duplicatePopup"),
                                     10000);
        } else if (popup == QLatin1String("confirmDialog")) {
            QTest::mouseClick(card(0)->deleteButton(), Qt::LeftButton);
        } else {
            h->service->pinFlow().errorPinPopUp(QStringLiteral("PIN"), h->window());
        }
        QVERIFY(apptest::shownPopup() != nullptr);
        QCOMPARE(apptest::shownPopup()->objectName(), popup);
        for (int i = 0; i < 5; ++i) tick();
        QCOMPARE(h->page()->objectName(), QStringLiteral("mainPage"));  // not locked under the pop-up

        press(close.toLatin1().constData());
        QVERIFY(apptest::shownPopup() == nullptr);
        QVERIFY(!ticker.isNull());
        tick();
        QVERIFY(h->page()->findChild<QToolBar*>(QStringLiteral("lockToolbar")) != nullptr);
    }

    // A flow that ends after a lock leaves the PIN page on screen; the account the server issued
    // is saved only after the unlock, into the accounts read then (never over the locked file).
    void flowEndingAfterALockKeepsThePinPage_data() {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("overwrite") << true;
        QTest::newRow("duplicate") << false;
    }
    void flowEndingAfterALockKeepsThePinPage() {
        QFETCH(bool, overwrite);
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP"));
        paste(link(false));
        waitUntilSettled();
        paste(link(false));
        QTRY_VERIFY_WITH_TIMEOUT(
            apptest::shownPopup() != nullptr && apptest::shownPopup()->objectName() == QStringLiteral("duplicatePopup"),
            10000);
        h->service->autoLock().lockApp(h->window(), nullptr);
        QVERIFY(h->page()->findChild<QToolBar*>(QStringLiteral("lockToolbar")) != nullptr);
        press(overwrite ? "overwriteButton" : "duplicateButton");
        waitUntilSettled();
        QVERIFY(h->page()->findChild<QToolBar*>(QStringLiteral("lockToolbar")) != nullptr);
        QVERIFY(h->find("mainPage") == nullptr);
        QCOMPARE(savedData().Tickets.size(), size_t{1});
        auto* field = h->find<app::ValidPasswordEntry>("pinEntry");
        QVERIFY(field != nullptr);
        apptest::type(field, QString::fromStdString(kPin));
        QTest::mouseClick(h->find<QPushButton>("okButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h->find("mainPage") != nullptr, 10000);
        QCOMPARE(accounts(), overwrite ? size_t{1} : size_t{2});
        QCOMPARE(savedData().Tickets.size(), overwrite ? size_t{1} : size_t{2});
    }

    // A push account of a new server added after a lock: the new server's chain asked for by the
    // add is not left with its keep-polling flag set behind the PIN page.
    void pushAccountAddedAfterALockLeavesNoPollingFlag() {
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Corp:carol?secret=JBSWY3DPEHPK3PXP"));
        paste(link(false));
        waitUntilSettled();
        server->SetReply("/register",
                         answer("mobileauth", "otpauth://totp/Corp:carol?secret=JBSWY3DPEHPK3PXP", "push-1", kKey));
        paste(link());
        QTRY_VERIFY_WITH_TIMEOUT(
            apptest::shownPopup() != nullptr && apptest::shownPopup()->objectName() == QStringLiteral("duplicatePopup"),
            10000);
        h->service->autoLock().lockApp(h->window(), nullptr);
        press("duplicateButton");
        waitUntilSettled();
        QCOMPARE(chains.size(), size_t{1});  // asked for, as the flow does before saving
        { QVERIFY(!h->service->push().polled(server->Address())); }
        // The account waits for the unlock; the locked file is not written.
        QCOMPARE(savedData().Tickets.size(), size_t{1});
        QVERIFY(h->page()->findChild<QToolBar*>(QStringLiteral("lockToolbar")) != nullptr);
    }

    void failedSaveKeepsTheAccountInMemory() {
        openUnlocked();
        server->SetReply("/register", answer("mobileotp", "otpauth://totp/Org:alice?secret=JBSWY3DPEHPK3PXP"));
        // The machine identifier cannot be read any more: nothing can be encrypted.
        h->service->SetMachineIDPaths({h->machine.dir.file("gone-1"), h->machine.dir.file("gone-2")});
        paste(link(false));
        QTRY_VERIFY_WITH_TIMEOUT(h->find("errorPage") != nullptr, 10000);
        QCOMPARE(h->find<QLabel>("errorMessage")->text(), apptest::catalogText("getotp.fail_save"));
        QCOMPARE(h->find<QPlainTextEdit>("errorText")->toPlainText(), apptest::catalogText("tickets.system_id"));
        QCOMPARE(accounts(), size_t{1});
        QVERIFY(h->service->modals().active());
        h->find<QToolBar>("errorToolbar")->actions().first()->trigger();
        QVERIFY(!h->service->modals().active());
        QVERIFY(h->find("startPage") == nullptr);  // the account is shown from memory
    }

    void russianTexts() {
        i18n::SetLanguage(i18n::Language::ru);
        openUnlocked();
        h->find<QPushButton>("addButton")->click();
        auto* popup = apptest::shownPopup();
        QCOMPARE(popup->findChild<QPushButton*>(QStringLiteral("addLinkButton"))->text(), u8("Добавить"));
        QCOMPARE(popup->findChild<QPushButton*>(QStringLiteral("cancelAddButton"))->text(), u8("Отменить"));
    }
};

QTEST_MAIN(GetOtpTest)
#include "getotp_test.moc"
