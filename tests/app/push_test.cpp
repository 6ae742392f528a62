// Push login approval against a loopback server: the polling cycle and its cases, the login
// dialog, the signed answer, and the start-up check for withdrawn tokens.
#include <QtTest>
#include <QAccessible>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QToolBar>

#include <atomic>
#include <chrono>
#include <memory>

#include "app/push/push.h"
#include "global/words.h"
#include "harness.h"
#include "support/push_server.h"

using apptest::Harness;
using apptest::u8;
using testsupport::PushLogin;
using testsupport::PushServer;
using namespace std::chrono_literals;

namespace {

const std::string kPin = "123456";
const std::string kSecret = "JBSWY3DPEHPK3PXP";
constexpr int64_t kNow = 1'700'000'020;  // 10 s into a 30-second step

struct Clock {
    std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(kNow * 1000);
    [[nodiscard]] std::function<std::chrono::system_clock::time_point()> fn() const {
        auto p = ms;
        return [p] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(p->load())); };
    }
    void set(int64_t millis) const { ms->store(millis); }
};

parseurl::OtpURL pushAccount(const std::string& address, const std::string& token, const std::string& issuer,
                             parseurl::StateAuthToken state = parseurl::AuthStatePushNew) {
    parseurl::OtpURL u;
    u.Type = "totp";
    u.Issuer = issuer;
    u.Account = "alice";
    u.RawSecret.assign(kSecret);
    u.Algorithm = "SHA1";
    u.Digits = 6;
    u.Totp.Period = 30;
    u.AT = {address, global::SecretText("key-" + token), "mobileauth", token};
    u.PAT.State = state;
    return u;
}

parseurl::OtpURL codeAccount(const std::string& address, const std::string& token) {
    parseurl::OtpURL u = pushAccount(address, token, "Codes");
    u.AT.TypeAccount = "mobileotp";
    u.PAT.State = parseurl::AuthStateOrdinary;
    return u;
}

// What the data file holds now.
store::UserData stored(Harness& h) {
    auto content = store::AppFolder(h.machine.configHome).getData();
    if (!content) return {};
    auto data = store::Service::decrypt(kPin, store::kApplicationSalt, *content, h.machine.machineID);
    if (!data) qWarning("%s", data.error().message().c_str());
    return data && data->has_value() ? **data : store::UserData{};
}

// A started program holding `accounts`, with the PIN in force and its own push flow.
struct Fixture {
    Harness h;
    Clock clock;
    app::PushFlow* push = nullptr;

    // `accountsShown`: the main page is on screen (without it, the page of a fresh start).
    explicit Fixture(const std::vector<parseurl::OtpURL>& accounts, bool accountsShown = true) {
        h.service->clock.now = clock.fn();
        h.service->clock.tick = 5ms;
        if (!h.start()) qFatal("the window did not start");
        i18n::SetLanguage(i18n::Language::en);
        if (auto err = h.service->store().setPin(global::SecretString(kPin))) qFatal("%s", err->message().c_str());
        (void)h.service->store().mutate([&](store::UserData& d) {
            for (const auto& a : accounts) d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(a));
        });
        // Login dialogs open only over the accounts. A bare page of the main page's name stands
        // for them here: the page's own tickers and chains would run beside the test's.
        if (accountsShown) {
            auto* mainPage = new QWidget;
            mainPage->setObjectName(QStringLiteral("mainPage"));
            h.window()->setContent(mainPage);
        }
        push = &h.service->push();
        push->pollPause = 20ms;
        push->UTC.Client.Timeout = 10s;
        push->PAC.Client.Timeout = 10s;
        push->RT.Client.Timeout = 10s;
    }
    ~Fixture() { stopPolling(); }

    // Starts the polling and waits for a login dialog; false when none opened.
    [[nodiscard]] bool pollUntilDialog() {
        push->authSurvey(h.window());
        return QTest::qWaitFor([this] { return popup("loginPopup") != nullptr; });
    }

    [[nodiscard]] store::OtpPtr account(size_t i) const {
        return h.service->store().read(
            [&](const store::UserData& d) { return i < d.Tickets.size() ? d.Tickets[i] : nullptr; });
    }
    [[nodiscard]] parseurl::StateAuthToken state(size_t i) const {
        return h.service->store().read([&](const store::UserData& d) -> parseurl::StateAuthToken {
            return i < d.Tickets.size() ? d.Tickets[i]->PAT.State : -1;
        });
    }
    [[nodiscard]] size_t count() const { return h.service->store().size(); }
    [[nodiscard]] app::StateColor serverState(const std::string& address) const { return push->state(address); }
    // Clears every keep-polling flag, as leaving the main page does.
    void stopPolling() const { push->stopPolling(); }
    [[nodiscard]] app::ModalPopup* popup(const char* name) const {
        auto* top = app::ModalPopup::topmost();
        return top != nullptr && top->objectName() == QLatin1String(name) ? top : nullptr;
    }
    template <typename T>
    [[nodiscard]] T* inPopup(const char* popupName, const char* child) const {
        auto* p = popup(popupName);
        return p == nullptr ? nullptr : p->findChild<T*>(QLatin1String(child));
    }
    // Waits until `n` more cycles of `address` have been acted on.
    [[nodiscard]] bool cycles(const std::string& address, int n) const {
        QSignalSpy spy(push, &app::PushFlow::cycleDone);
        const QString a = QString::fromStdString(address);
        auto seen = [&] {
            return static_cast<int>(std::count_if(
                spy.begin(), spy.end(), [&](const QList<QVariant>& args) { return args.at(0).toString() == a; }));
        };
        return QTest::qWaitFor([&] { return seen() >= n; }, 10000);
    }
};

// The whole of a word-wrapped label can be read: it is as tall as its text needs, and no
// widget it sits in cuts it off.
bool shownWhole(const QLabel* label) {
    if (label == nullptr || label->height() < label->heightForWidth(label->width())) return false;
    for (const QWidget* w = label->parentWidget(); w != nullptr && qobject_cast<const app::ModalPopup*>(w) == nullptr;
         w = w->parentWidget()) {
        const QRect inside(label->mapTo(w, QPoint(0, 0)), label->size());
        if (!w->rect().contains(inside)) return false;
    }
    return true;
}

PushLogin login(const std::string& token, const std::string& session,
                const std::string& metadata = "Firefox on Linux") {
    return PushLogin{token, session, metadata, kNow - 5};
}

}  // namespace

class PushTest : public QObject {
    Q_OBJECT

private slots:
    // ---- the cycle ----

    void emptyListTurnsBlueAndOpensNothing() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        f.push->authSurvey(f.h.window());
        QVERIFY(f.cycles(server.Address(), 2));
        QCOMPARE(f.serverState(server.Address()).Color, app::blue);
        QVERIFY(!f.serverState(server.Address()).Error);
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        QVERIFY(!f.h.service->modals().active());
    }

    void failingServerTurnsRedAndIsAskedAgain() {
        PushServer server;
        server.Fail("/updateTokens", testsupport::Reply::Json(500, R"({"message":"token store is down"})"));
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        f.push->authSurvey(f.h.window());
        QVERIFY(f.cycles(server.Address(), 3));
        QCOMPARE(f.serverState(server.Address()).Color, app::red);
        QCOMPARE(QString::fromStdString(f.serverState(server.Address()).Error->message()),
                 QStringLiteral("token store is down"));
        server.Heal("/updateTokens");
        QVERIFY(f.cycles(server.Address(), 1));
        QTRY_COMPARE(f.serverState(server.Address()).Color, app::blue);
    }

    void requestOpensTheDialogOfItsAccount() {
        PushServer server;
        Fixture f({codeAccount(server.Address(), "c1"), pushAccount(server.Address(), "t1", "Corp")});
        server.QueueRaw(nlohmann::json{{"tokenUID", "not-ours"}, {"sessionID", "s0"}, {"metadata", "x"}, {"time", 1}});
        server.Queue(login("t1", "s1", "Chrome, 10.0.0.7"));
        f.push->pollPause = std::chrono::hours(1);  // one cycle
        QVERIFY(f.pollUntilDialog());
        QCOMPARE(f.state(1), parseurl::AuthStateRequestOpen);
        QVERIFY(f.h.service->modals().active());
        QCOMPARE(f.popup("loginPopup")->innerSize(), QSize(260, 320));
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailFor")->text(), QStringLiteral("For Corp"));
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailMetadata")->text(), QStringLiteral("Chrome, 10.0.0.7"));
        const QDateTime built = QDateTime::fromSecsSinceEpoch(kNow).toLocalTime();
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailDate")->text(),
                 QStringLiteral("Date: ") + built.toString(QStringLiteral("MM.dd.yyyy")));
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailTime")->text(),
                 QStringLiteral("Time: ") +
                     QDateTime::fromSecsSinceEpoch(kNow - 5).toLocalTime().toString(QStringLiteral("HH:mm")));
        QVERIFY(f.inPopup<QPushButton>("loginPopup", "confirmButton")->isEnabled());
        QCOMPARE(f.inPopup<QPushButton>("loginPopup", "confirmButton")->geometry(), QRect(40, 230, 60, 60));
        // The state of an open dialog is not saved by opening it.
        QCOMPARE(stored(f.h).Tickets[1]->PAT.State, parseurl::AuthStatePushNew);
    }

    // The two buttons are icons only; a screen reader (and the tooltip) names them by what they
    // send, in either language: the cross declines the login, it does not cancel the dialog.
    void answerButtonsAreNamedByWhatTheySend_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("Russian") << int(i18n::Language::ru);
        QTest::newRow("English") << int(i18n::Language::en);
    }
    void answerButtonsAreNamedByWhatTheySend() {
        QFETCH(int, language);
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        i18n::SetLanguage(static_cast<i18n::Language>(language));
        server.Queue(login("t1", "s1"));
        f.push->pollPause = std::chrono::hours(1);
        QVERIFY(f.pollUntilDialog());
        auto* decline = f.inPopup<QPushButton>("loginPopup", "declineButton");
        auto* confirm = f.inPopup<QPushButton>("loginPopup", "confirmButton");
        QAccessibleInterface* declined = QAccessible::queryAccessibleInterface(decline);
        QCOMPARE(declined->text(QAccessible::Name), apptest::catalogText("auth.decline_name"));
        QCOMPARE(declined->text(QAccessible::Description), apptest::catalogText("auth.decline_description"));
        QCOMPARE(decline->toolTip(), apptest::catalogText("auth.decline_name"));
        QVERIFY(declined->text(QAccessible::Name) != apptest::catalogText("icon.cancel"));
        QCOMPARE(QAccessible::queryAccessibleInterface(confirm)->text(QAccessible::Name),
                 apptest::catalogText("auth.confirm_name"));
        const QString expected =
            language == int(i18n::Language::ru) ? apptest::u8("Отклонить вход") : QStringLiteral("Decline the login");
        QCOMPARE(declined->text(QAccessible::Name), expected);
        i18n::SetLanguage(i18n::Language::en);
    }

    void malformedRequestsAreSkipped() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.QueueRaw(nlohmann::json{{"tokenUID", 12}, {"sessionID", "s0"}});
        server.QueueRaw("not an object");
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        QCOMPARE(f.serverState(server.Address()).Color, app::blue);
    }

    // A request that names no token is nobody's, even beside an account whose token id is empty.
    void requestsWithoutATokenOpenNothing() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "", "Empty"), pushAccount(server.Address(), "t1", "Corp")});
        server.QueueRaw(nlohmann::json{{"tokenUID", ""}, {"sessionID", "s0"}});
        server.QueueRaw(nlohmann::json{{"tokenUID", nullptr}, {"sessionID", "s1"}});
        server.QueueRaw(nlohmann::json{{"sessionID", "s2"}});
        server.Queue(login("t1", "s3"));
        QVERIFY(f.pollUntilDialog());
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailFor")->text(), QStringLiteral("For Corp"));
        QCOMPARE(f.state(0), parseurl::AuthStatePushNew);
        QCOMPARE(f.state(1), parseurl::AuthStateRequestOpen);
    }

    void vanishedRequestClosesItsDialog() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        // Still listed: the same dialog stays, no second one.
        QPointer<app::ModalPopup> first = f.popup("loginPopup");
        QVERIFY(f.cycles(server.Address(), 2));
        QCOMPARE(f.popup("loginPopup"), first.data());
        QCOMPARE(f.h.window()->findChildren<app::ModalPopup*>(QStringLiteral("loginPopup")).size(), 1);
        server.Drop("s1");
        QTRY_VERIFY(f.popup("loginPopup") == nullptr);
        QCOMPARE(f.state(0), parseurl::AuthStateRequestEnded);
        QCOMPARE(stored(f.h).Tickets[0]->PAT.State, parseurl::AuthStateRequestEnded);
        QVERIFY(!f.h.service->modals().active());
        // A new request opens a new dialog.
        server.Queue(login("t1", "s2"));
        QTRY_VERIFY(f.popup("loginPopup") != nullptr);
    }

    void failedPollWhileOpenEndsTheRequest() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        server.Fail("/updateTokens", testsupport::Reply::Text(502, "bad gateway"));
        QTRY_VERIFY(f.popup("loginPopup") == nullptr);
        QCOMPARE(f.state(0), parseurl::AuthStateRequestEnded);
        QCOMPARE(f.serverState(server.Address()).Color, app::red);
        QCOMPARE(QString::fromStdString(f.serverState(server.Address()).Error->message()),
                 QStringLiteral("502 Bad Gateway"));
    }

    void anotherServersDialogHoldsTheRest() {
        PushServer a;
        PushServer b;
        Fixture f({pushAccount(a.Address(), "ta", "A"), pushAccount(b.Address(), "tb", "B")});
        a.Queue(login("ta", "sa"));
        QVERIFY(f.pollUntilDialog());
        b.Queue(login("tb", "sb"));
        QVERIFY(f.cycles(b.Address(), 2));
        QCOMPARE(f.h.window()->findChildren<app::ModalPopup*>(QStringLiteral("loginPopup")).size(), 1);
        QCOMPARE(f.state(1), parseurl::AuthStatePushNew);
        // B's cards change only on failure while A's dialog is open.
        const app::StateColor before = f.serverState(b.Address());
        QVERIFY(!before.Error);
        b.Fail("/updateTokens", testsupport::Reply::Json(500, R"({"message":"b is down"})"));
        QTRY_COMPARE(f.serverState(b.Address()).Color, app::red);
        // A's request ends: B's request gets its dialog.
        b.Heal("/updateTokens");
        a.Drop("sa");
        QTRY_COMPARE(f.state(1), parseurl::AuthStateRequestOpen);
        QCOMPARE(f.state(0), parseurl::AuthStateRequestEnded);
    }

    void firstListedTokenNotHeldSwitchesTheDialog() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "One"), pushAccount(server.Address(), "t2", "Two")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        QCOMPARE(f.state(0), parseurl::AuthStateRequestOpen);
        QPointer<app::ModalPopup> first = f.popup("loginPopup");
        server.Drop("s1");
        server.QueueRaw(nlohmann::json{{"tokenUID", "ghost"}, {"sessionID", "g"}, {"metadata", "?"}, {"time", 1}});
        server.Queue(login("t2", "s2"));
        QTRY_COMPARE(f.state(1), parseurl::AuthStateRequestOpen);
        QCOMPARE(f.state(0), parseurl::AuthStateRequestEnded);
        QTRY_VERIFY(first.isNull());
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailFor")->text(), QStringLiteral("For Two"));
        QVERIFY(f.h.service->modals().active());
    }

    // The request being answered vanishes and the server lists a token not held first: the next
    // request's dialog waits for the answer's pop-ups instead of opening over them.
    void theNextDialogWaitsForTheAnswersPopUps() {
        PushServer server;
        server.Fail("/acceptToken", testsupport::Reply::Slow(1s, testsupport::Reply::Json(200, "{}")));
        Fixture f({pushAccount(server.Address(), "t1", "One"), pushAccount(server.Address(), "t2", "Two")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        f.inPopup<QPushButton>("loginPopup", "declineButton")->click();
        server.Drop("s1");
        server.QueueRaw(nlohmann::json{{"tokenUID", "ghost"}, {"sessionID", "g"}, {"metadata", "?"}, {"time", 1}});
        server.Queue(login("t2", "s2"));
        QVERIFY(f.cycles(server.Address(), 2));
        QVERIFY(f.popup("checkingPopup") != nullptr);
        QTRY_COMPARE(f.state(0), parseurl::AuthStateDeclined);
        QTRY_VERIFY(f.popup("loginPopup") != nullptr);
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailFor")->text(), QStringLiteral("For Two"));
        QCOMPARE(f.state(1), parseurl::AuthStateRequestOpen);
        QVERIFY(f.h.service->modals().active());
    }

    // A stored open state ends when its server lists a token not held first; the next request's
    // dialog still waits while the settings menu is open.
    void aDialogAfterAStoredOpenStateWaitsForTheSettingsMenu() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "One", parseurl::AuthStateRequestOpen),
                   pushAccount(server.Address(), "t2", "Two")});
        server.QueueRaw(nlohmann::json{{"tokenUID", "ghost"}, {"sessionID", "g"}, {"metadata", "?"}, {"time", 1}});
        server.Queue(login("t2", "s2"));
        f.h.service->mainPage(f.h.window());  // the first poll is on its way
        auto* menu = f.h.window()->findChild<QMenu*>();
        menu->popup(f.h.window()->mapToGlobal(QPoint(6, 40)));
        QVERIFY(menu->isVisible());
        QVERIFY(f.cycles(server.Address(), 2));
        QCOMPARE(f.state(0), parseurl::AuthStateRequestEnded);
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        menu->hide();
        QTRY_VERIFY(f.popup("loginPopup") != nullptr);
        QCOMPARE(f.state(1), parseurl::AuthStateRequestOpen);
    }

    // Two servers issued the same token id: a request listed by one opens the dialog of that
    // server's account, and the answer goes to that server, signed with its key.
    void aRequestOpensTheAccountOfTheServerThatListsIt() {
        PushServer a;
        PushServer b;
        Fixture f({pushAccount(b.Address(), "7", "B"), pushAccount(a.Address(), "7", "A")});
        a.Enrol("7", "key-7", kSecret);
        a.Queue(login("7", "sa"));
        QVERIFY(f.pollUntilDialog());
        QCOMPARE(f.inPopup<QLabel>("loginPopup", "detailFor")->text(), QStringLiteral("For A"));
        QCOMPARE(f.state(0), parseurl::AuthStatePushNew);
        QCOMPARE(f.state(1), parseurl::AuthStateRequestOpen);
        f.inPopup<QPushButton>("loginPopup", "declineButton")->click();
        QVERIFY(a.WaitForAnswers(1));
        QCOMPARE(a.Answers().front().SessionID, std::string("sa"));
        QVERIFY(b.Answers().empty());
    }

    void storedOpenStateHoldsEveryServerUntilItsOwnCycleEndsIt() {
        PushServer a;
        PushServer b;
        // Saved while a dialog was open, then the program ended.
        Fixture f(
            {pushAccount(a.Address(), "ta", "A", parseurl::AuthStateRequestOpen), pushAccount(b.Address(), "tb", "B")});
        a.Queue(login("ta", "sa"));
        b.Queue(login("tb", "sb"));
        f.push->authSurvey(f.h.window());
        QVERIFY(f.cycles(a.Address(), 2));
        QVERIFY(f.cycles(b.Address(), 1));
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        QCOMPARE(f.state(0), parseurl::AuthStateRequestOpen);
        // A's list goes empty: the stored state ends, and B's request may open.
        a.Drop("sa");
        QTRY_COMPARE(f.state(0), parseurl::AuthStateRequestEnded);
        QTRY_VERIFY(f.popup("loginPopup") != nullptr);
        QCOMPARE(f.state(1), parseurl::AuthStateRequestOpen);
    }

    void twoServersEachSendOnlyTheirTokens() {
        PushServer a;
        PushServer b;
        Fixture f({pushAccount(a.Address(), "a1", "A"), codeAccount(b.Address(), "b0"),
                   pushAccount(b.Address(), "b1", "B"), pushAccount(a.Address(), "a2", "A")});
        f.push->authSurvey(f.h.window());
        QTRY_VERIFY_WITH_TIMEOUT(a.Polls().size() >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(b.Polls().size() >= 2, 10000);
        for (const auto& p : a.Polls()) QCOMPARE(p, (std::vector<std::string>{"a1", "a2"}));
        // A server's list holds every token of its address, as the address query gives it.
        for (const auto& p : b.Polls()) QCOMPARE(p, (std::vector<std::string>{"b0", "b1"}));
        QCOMPARE(f.push->runningChains().size(), size_t(2));
    }

    void secondAccountJoinsTheNextCycleOfItsChain() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        f.push->authSurvey(f.h.window());
        QTRY_VERIFY_WITH_TIMEOUT(server.Polls().size() >= 1, 10000);
        // The add flow's request for a server that is polled starts nothing new,
        // and a second build of the main page starts nothing new either.
        (void)f.h.service->store().mutate([&](store::UserData& d) {
            d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(pushAccount(server.Address(), "t2", "Corp")));
            return false;  // in memory only, like an account the add flow is about to append
        });
        f.push->startServerChain(server.Address(), {"t2"}, f.h.window());
        f.push->authSurvey(f.h.window());
        QCOMPARE(f.push->runningChains(), std::vector<std::string>{server.Address()});
        const size_t seen = server.Polls().size();
        QTRY_VERIFY_WITH_TIMEOUT(server.Polls().size() >= seen + 2, 10000);
        const auto polls = server.Polls();
        QCOMPARE(polls.back(), (std::vector<std::string>{"t1", "t2"}));
        // One chain: never two polls of the server in flight at once, so no poll repeats too soon.
        QVERIFY(std::count(polls.begin(), polls.end(), std::vector<std::string>{"t2"}) == 0);
    }

    void oneConnectionCarriesEveryCycleOfAChain() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        f.push->authSurvey(f.h.window());
        QVERIFY(f.cycles(server.Address(), 3));
        QCOMPARE(server.Connections("/updateTokens"), size_t(1));
    }

    void leavingTheMainPageEndsEveryChain() {
        PushServer a;
        PushServer b;
        Fixture f({pushAccount(a.Address(), "a1", "A"), pushAccount(b.Address(), "b1", "B")});
        QSignalSpy ended(f.push, &app::PushFlow::chainEnded);
        f.push->authSurvey(f.h.window());
        QTRY_VERIFY(a.Polls().size() >= 1 && b.Polls().size() >= 1);
        f.stopPolling();
        QTRY_COMPARE(ended.size(), 2);
        QVERIFY(f.push->runningChains().empty());
        const size_t polls = a.Polls().size();
        QTest::qWait(100);
        QCOMPARE(a.Polls().size(), polls);
    }

    void removingTheLastPushAccountEndsItsChain() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp"), codeAccount("https://other.example", "c")});
        QSignalSpy ended(f.push, &app::PushFlow::chainEnded);
        f.push->authSurvey(f.h.window());
        QTRY_VERIFY_WITH_TIMEOUT(server.Polls().size() >= 1, 10000);
        f.h.service->removal().removeToken(f.account(0), true, f.h.window());
        QTRY_COMPARE(ended.size(), 1);
    }

    void aCycleEndingAfterTheLockOpensNothing() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1"));
        server.Fail(
            "/updateTokens",
            testsupport::Reply::Slow(
                300ms,
                testsupport::Reply::Json(
                    200, R"({"availableTokens":[{"tokenUID":"t1","sessionID":"s1","metadata":"m","time":1}]})")));
        QSignalSpy ended(f.push, &app::PushFlow::chainEnded);
        f.push->authSurvey(f.h.window());
        QTRY_VERIFY_WITH_TIMEOUT(server.Polls().size() >= 1, 10000);
        f.stopPolling();  // the lock, while the exchange runs
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        QCOMPARE(f.state(0), parseurl::AuthStatePushNew);
        QVERIFY(!f.h.service->modals().active());
    }

    // Whatever left the keep-polling flag set, a request never opens its dialog over the PIN
    // page: only over the accounts.
    void aRequestOpensNothingOverThePinPage() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        f.h.window()->setContent(f.h.service->setupPage(f.h.window(), false));
        server.Queue(login("t1", "s1"));
        f.push->authSurvey(f.h.window());
        QVERIFY(f.cycles(server.Address(), 3));
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        QCOMPARE(f.state(0), parseurl::AuthStatePushNew);
        QVERIFY(!f.h.service->modals().active());
    }

    // The settings menu is open over the main page: a request waits for it, since an entry chosen
    // from it would leave the dialog over the page it opens (the PIN change page among them).
    void aRequestWaitsWhileTheSettingsMenuIsOpen() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        f.h.service->mainPage(f.h.window());
        auto* menu = f.h.window()->findChild<QMenu*>();
        QVERIFY(menu != nullptr);
        menu->popup(f.h.window()->mapToGlobal(QPoint(6, 40)));
        QTRY_VERIFY(menu->isVisible());
        server.Queue(login("t1", "s1"));
        QVERIFY(f.cycles(server.Address(), 2));
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        QCOMPARE(f.state(0), parseurl::AuthStatePushNew);
        QVERIFY(!f.h.service->modals().active());
        // Closed without a choice: the next cycle shows the request.
        menu->hide();
        QTRY_VERIFY(f.popup("loginPopup") != nullptr);
        QCOMPARE(f.state(0), parseurl::AuthStateRequestOpen);
    }

    // ---- the dialog and the answer ----

    void waitIsRoundedToWholeSeconds_data() {
        QTest::addColumn<int64_t>("aheadMs");
        QTest::addColumn<int64_t>("wait");
        QTest::newRow("10.4 s") << int64_t(10'400) << int64_t(10);
        QTest::newRow("10.5 s") << int64_t(10'500) << int64_t(11);
        QTest::newRow("past") << int64_t(-5'000) << int64_t(0);
    }
    void waitIsRoundedToWholeSeconds() {
        QFETCH(int64_t, aheadMs);
        QFETCH(int64_t, wait);
        PushServer server;
        parseurl::OtpURL a = pushAccount(server.Address(), "t1", "Corp");
        const int64_t genMs = kNow * 1000 + aheadMs;
        a.PAT.GenTime = global::Time::FromUnixLocal(genMs / 1000, static_cast<int32_t>((genMs % 1000) * 1'000'000));
        Fixture f({a});
        f.h.service->clock.tick = 1h;  // the countdown stays where it starts
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        auto* label = f.inPopup<QLabel>("loginPopup", "authCountdown");
        auto* confirm = f.inPopup<QPushButton>("loginPopup", "confirmButton");
        auto* decline = f.inPopup<QPushButton>("loginPopup", "declineButton");
        if (wait == 0) {
            QVERIFY(label->text().isEmpty());
            QVERIFY(confirm->isEnabled() && decline->isEnabled());
        } else {
            QCOMPARE(label->text(), QStringLiteral("It is possible to retry authentication via ") +
                                        QString::fromStdString(global::CheckSecond(wait)));
            QVERIFY(!confirm->isEnabled() && !decline->isEnabled());
        }
    }

    // The wait, the request's description and the closing count wrap onto more lines than their
    // 20-unit boxes hold: each is shown whole, seconds included.
    void wrappedTextsAreShownWhole() {
        const std::string metadata = "Chrome 120 on Windows 11, 198.51.100.7, Amsterdam";
        {
            PushServer server;
            parseurl::OtpURL a = pushAccount(server.Address(), "t1", "Corp");
            a.PAT.GenTime = global::Time::FromUnixLocal(kNow + 25);
            Fixture f({a});
            f.h.service->clock.tick = 1h;
            server.Queue(login("t1", "s1", metadata));
            QVERIFY(f.pollUntilDialog());
            auto* countdown = f.inPopup<QLabel>("loginPopup", "authCountdown");
            QVERIFY(countdown->text().endsWith(QString::fromStdString(global::CheckSecond(25))));
            QVERIFY2(shownWhole(countdown), qPrintable(countdown->text()));
            QVERIFY(shownWhole(f.inPopup<QLabel>("loginPopup", "detailMetadata")));
        }
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1", metadata));
        QVERIFY(f.pollUntilDialog());
        f.h.service->clock.tick = 1h;  // the result pop-up stays
        f.inPopup<QPushButton>("loginPopup", "declineButton")->click();
        QTRY_VERIFY(f.popup("resultPopup") != nullptr);
        auto* closing = f.inPopup<QLabel>("resultPopup", "autoClose");
        QVERIFY(closing->text().endsWith(QString::fromStdString(global::CheckSecond(3))));
        QVERIFY2(shownWhole(closing), qPrintable(closing->text()));
        QVERIFY(shownWhole(f.inPopup<QLabel>("resultPopup", "detailMetadata")));
    }

    // A description far longer than any real one: the lines stay apart, and every pop-up fits
    // in the window.
    void aVeryLongDescriptionStaysInItsPlace() {
        std::string metadata = "Sign-in";
        for (int i = 0; i < 300; ++i) metadata += " word" + std::to_string(i);
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1", metadata));
        QVERIFY(f.pollUntilDialog());
        auto apart = [&](const char* popup) {
            const QWidget* described = f.inPopup<QLabel>(popup, "detailMetadata")->parentWidget();
            const QWidget* dated = f.inPopup<QLabel>(popup, "detailDate")->parentWidget();
            return described->geometry().bottom() < dated->geometry().top();
        };
        auto fits = [&](const char* popup) {
            const auto* panel = f.popup(popup)->findChild<QWidget*>(QStringLiteral("popupPanel"));
            return f.h.window()->rect().contains(panel->geometry());
        };
        QVERIFY(apart("loginPopup"));
        QVERIFY(fits("loginPopup"));
        f.h.service->clock.tick = 1h;  // the result pop-up stays
        f.inPopup<QPushButton>("loginPopup", "declineButton")->click();
        QTRY_VERIFY(f.popup("resultPopup") != nullptr);
        QVERIFY(apart("resultPopup"));
        QVERIFY(fits("resultPopup"));
        QVERIFY(shownWhole(f.inPopup<QLabel>("resultPopup", "autoClose")));
    }

    // The details box of the login, checking and result pop-ups: a description shows in at most
    // three whole lines; no part of a fourth is drawn under them.
    void detailsShowWholeLinesOnly_data() {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<bool>("clipped");
        QString many = QStringLiteral("Sign-in");
        for (int i = 0; i < 300; ++i) many += QStringLiteral(" word") + QString::number(i);
        QTest::newRow("one line") << QStringLiteral("Firefox on Linux") << false;
        QTest::newRow("wrapped") << QStringLiteral("Chrome on Windows, Amsterdam, office") << false;
        QTest::newRow("four lines and more") << QStringLiteral(
                                                    "Chrome 120 on Windows 11 from 198.51.100.7 near "
                                                    "Amsterdam, Netherlands, through the corporate VPN "
                                                    "gateway of the second office building")
                                             << true;
        QTest::newRow("three hundred words") << many << true;
        QTest::newRow("lines of their own") << QStringLiteral("one\ntwo\nthree\nfour\nfive") << true;
    }
    void detailsShowWholeLinesOnly() {
        QFETCH(QString, metadata);
        QFETCH(bool, clipped);
        Fixture f({});  // the program's theme, whose font the lines are measured in
        const app::push::Details details{QStringLiteral("For Corp"), metadata, QStringLiteral("Date: 01.02.2026"),
                                         QStringLiteral("Time: 10:00")};
        std::unique_ptr<QWidget> box(app::push::detailsBox(details));
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        auto* line = box->findChild<QLabel*>(QStringLiteral("detailMetadata"));
        QVERIFY(shownWhole(line));
        const int spacing = line->fontMetrics().lineSpacing();
        QVERIFY2(line->heightForWidth(line->width()) <= 3 * spacing, qPrintable(line->text()));
        QCOMPARE(line->height(), std::max(20, line->heightForWidth(line->width())));
        QVERIFY(line->parentWidget()->height() < 4 * spacing);
        if (clipped) {
            QVERIFY(line->text().endsWith(QChar(0x2026)));
            QVERIFY(metadata.startsWith(line->text().chopped(1)));
            QCOMPARE(line->toolTip(), metadata);
            // As much as three lines hold: all three are used.
            QVERIFY(line->heightForWidth(line->width()) > 2 * spacing);
        } else {
            QCOMPARE(line->text(), metadata);
        }
    }

    // Megabytes of description (the list's bound is 4 MiB) are not laid out in full three
    // times over: the dialog takes their beginning.
    void aHugeDescriptionIsCut() {
        std::string huge;
        while (huge.size() < 1'000'000) huge += "Sign-in from a browser ";
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1", huge));
        QVERIFY(f.pollUntilDialog());
        const QString shown = f.inPopup<QLabel>("loginPopup", "detailMetadata")->text();
        QVERIFY2(shown.size() <= 2'100, qPrintable(QString::number(shown.size())));
        QVERIFY(shown.startsWith(QStringLiteral("Sign-in from a browser Sign-in")));
    }

    void countdownEnablesTheButtons() {
        PushServer server;
        parseurl::OtpURL a = pushAccount(server.Address(), "t1", "Corp");
        a.PAT.GenTime = global::Time::FromUnixLocal(kNow + 3);
        Fixture f({a});
        f.h.service->clock.tick = 20ms;
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        auto* confirm = f.inPopup<QPushButton>("loginPopup", "confirmButton");
        QVERIFY(!confirm->isEnabled());
        QTRY_VERIFY(confirm->isEnabled());
        QVERIFY(f.inPopup<QLabel>("loginPopup", "authCountdown")->text().isEmpty());
    }

    void confirmCarriesTheCodeOfTheTap() {
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.SetNow(f.clock.fn());
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        // The user taps a minute later: two steps on.
        const int64_t tap = kNow + 60;
        f.clock.set(tap * 1000);
        f.h.service->clock.tick = 200ms;  // long enough to see the result pop-up
        QTest::mouseClick(f.inPopup<QPushButton>("loginPopup", "confirmButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(server.Answers().size() >= 1, 10000);
        const auto answer = server.Answers().front();
        QVERIFY2(answer.Valid(), answer.Body.c_str());
        QVERIFY(answer.Accepted);
        QCOMPARE(answer.ValueOTP, testsupport::ReferenceTotp(kSecret, tap));
        QVERIFY(answer.ValueOTP != testsupport::ReferenceTotp(kSecret, kNow));
        // Result pop-up: 3-2-1-0, then state 2 saved and the lock free again.
        QTRY_VERIFY(f.popup("resultPopup") != nullptr);
        QCOMPARE(f.inPopup<QLabel>("resultPopup", "resultTitle")->text(), QStringLiteral("Successful"));
        QTRY_VERIFY(f.popup("resultPopup") == nullptr);
        QTRY_COMPARE(stored(f.h).Tickets[0]->PAT.State, parseurl::AuthStateConfirmed);
        QVERIFY(!f.h.service->modals().active());
        // The next request waits for the end of the step of the confirm.
        QCOMPARE(stored(f.h).Tickets[0]->PAT.GenTime.unixSeconds, tap + 20);
    }

    // The link's period is the server's to choose: a step of centuries ends past the years the
    // data file can write. The confirm sets no wait, and the file still opens afterwards.
    void aConfirmWithAStepOfCenturiesKeepsTheDataFileReadable() {
        constexpr int64_t kCenturies = 400'000'000'000;
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret, kCenturies);
        parseurl::OtpURL a = pushAccount(server.Address(), "t1", "Corp");
        a.Totp.Period = kCenturies;
        Fixture f({a});
        server.SetNow(f.clock.fn());
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        f.inPopup<QPushButton>("loginPopup", "confirmButton")->click();
        QVERIFY(server.WaitForAnswers(1));
        QVERIFY2(server.Answers().front().Valid(), server.Answers().front().Body.c_str());
        QTRY_COMPARE(f.state(0), parseurl::AuthStateConfirmed);
        const store::UserData data = stored(f.h);
        QCOMPARE(data.Tickets.size(), size_t(1));
        QCOMPARE(data.Tickets[0]->PAT.State, parseurl::AuthStateConfirmed);
        QVERIFY(data.Tickets[0]->PAT.GenTime.IsZero());
    }

    // The dialog opens unasked: keys pressed as it appears answer nothing; Tab reaches Confirm.
    void keysPressedAsTheDialogOpensAnswerNothing() {
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1"));
        f.push->pollPause = std::chrono::hours(1);  // one cycle
        QVERIFY(f.pollUntilDialog());
        auto* confirm = f.inPopup<QPushButton>("loginPopup", "confirmButton");
        QVERIFY(!confirm->hasFocus());
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused != nullptr);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(focused, key);
        QTest::qWait(50);
        QVERIFY(f.popup("loginPopup") != nullptr);
        QVERIFY(server.Answers().empty());
        QCOMPARE(f.state(0), parseurl::AuthStateRequestOpen);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(confirm->hasFocus());
    }

    void declineSendsFourMembersAndSetsNoWait() {
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        f.h.service->clock.tick = 200ms;  // long enough to see the result pop-up
        QTest::mouseClick(f.inPopup<QPushButton>("loginPopup", "declineButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(server.Answers().size() >= 1, 10000);
        const auto answer = server.Answers().front();
        QVERIFY2(answer.Valid(), answer.Body.c_str());
        QCOMPARE(answer.Members, (std::vector<std::string>{"tokenUID", "accepted", "sessionID", "hmac"}));
        QTRY_VERIFY(f.popup("resultPopup") != nullptr);
        QCOMPARE(f.inPopup<QLabel>("resultPopup", "resultTitle")->text(), QStringLiteral("Declined"));
        QTRY_COMPARE(stored(f.h).Tickets[0]->PAT.State, parseurl::AuthStateDeclined);
        QVERIFY(stored(f.h).Tickets[0]->PAT.GenTime.IsZero());
    }

    void checkingPopUpShowsWhileTheAnswerTravels() {
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        server.Fail("/acceptToken", testsupport::Reply::Slow(400ms, testsupport::Reply::Json(200, "{}")));
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        f.h.service->clock.tick = 200ms;  // long enough to see the result pop-up
        QTest::mouseClick(f.inPopup<QPushButton>("loginPopup", "declineButton"), Qt::LeftButton);
        QVERIFY(f.popup("checkingPopup") != nullptr);
        QVERIFY(f.inPopup<QProgressBar>("checkingPopup", "checkingProgress") != nullptr);
        QCOMPARE(f.inPopup<QLabel>("checkingPopup", "detailFor")->text(), QStringLiteral("For Corp"));
        QTRY_VERIFY(f.popup("resultPopup") != nullptr);
    }

    void failedDeliveryRecordsItsStateOnlyAfterBack() {
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        server.Fail("/acceptToken", testsupport::Reply::Json(500, R"({"message":"session expired"})"));
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        QTest::mouseClick(f.inPopup<QPushButton>("loginPopup", "confirmButton"), Qt::LeftButton);
        QTRY_COMPARE(f.h.page()->objectName(), QStringLiteral("errorPage"));
        QCOMPARE(f.h.find<QLabel>("errorMessage")->text(), QStringLiteral("Failed to confirm/decline authentication."));
        QCOMPARE(f.h.find<QPlainTextEdit>("errorText")->toPlainText(), QStringLiteral("session expired"));
        QVERIFY(f.push->answerErrorShown());
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        // The request vanishes meanwhile: a cycle that is still under way changes nothing.
        server.Drop("s1");
        f.push->authSurvey(f.h.window());
        QVERIFY(f.cycles(server.Address(), 1));
        QCOMPARE(f.state(0), parseurl::AuthStateRequestOpen);
        QVERIFY(f.h.service->modals().active());
        f.h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(f.state(0), parseurl::AuthStateAnswerFailed);
        QCOMPARE(stored(f.h).Tickets[0]->PAT.State, parseurl::AuthStateAnswerFailed);
        QVERIFY(!f.h.service->modals().active());
        QVERIFY(!f.push->answerErrorShown());
    }

    void clearedFlagsLeaveAnOpenAnswerAlone() {
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        server.SetNow(f.clock.fn());
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        // Flags cleared in the middle of a poll's exchange while the dialog is open.
        f.stopPolling();
        QTest::mouseClick(f.inPopup<QPushButton>("loginPopup", "confirmButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(server.Answers().size() >= 1, 10000);
        QVERIFY(server.Answers().front().Valid());
        QTRY_COMPARE(stored(f.h).Tickets[0]->PAT.State, parseurl::AuthStateConfirmed);
        QTRY_VERIFY(f.push->runningChains().empty());
    }

    void accountRemovedUnderItsDialogEndsQuietly() {
        PushServer server;
        server.Enrol("t1", "key-t1", kSecret);
        Fixture f({pushAccount(server.Address(), "t1", "Corp"), pushAccount(server.Address(), "t2", "Other")});
        server.Queue(login("t1", "s1"));
        QVERIFY(f.pollUntilDialog());
        QSignalSpy ended(f.push, &app::PushFlow::chainEnded);
        f.stopPolling();
        QTRY_COMPARE(ended.size(), 1);
        f.h.service->removal().removeToken(f.account(0), false, f.h.window());  // as a withdrawal would
        QTest::mouseClick(f.inPopup<QPushButton>("loginPopup", "confirmButton"), Qt::LeftButton);
        QVERIFY(app::ModalPopup::topmost() == nullptr);
        QVERIFY(!f.h.service->modals().active());
        QCOMPARE(f.count(), size_t(1));
        QCOMPARE(f.state(0), parseurl::AuthStatePushNew);  // the other account is untouched
        QTest::qWait(50);
        QVERIFY(server.Answers().empty());
    }

    void timeStepEnd() {
        using std::chrono::seconds;
        using std::chrono::system_clock;
        // 10 s into a step of 30: the next may answer 20 s later.
        const auto at = system_clock::time_point(seconds(kNow));
        QCOMPARE(app::push::stepEnd(30, at).unixSeconds, kNow + 20);
        // A period of 0 cannot be stepped: no wait instead of a crash.
        QVERIFY(app::push::stepEnd(0, at).IsZero());
        // Nor can a step that ends past the year 9999.
        QVERIFY(app::push::stepEnd(400'000'000'000, at).IsZero());
        QCOMPARE(app::push::stepEnd(3'000'000'000, at).unixSeconds, int64_t(3'000'000'000));
        QCOMPARE(app::push::waitSeconds(global::Time{}, at), int64_t(0));
    }

    // ---- withdrawn tokens ----

    void withdrawnTokensAreRemoved() {
        PushServer a;
        PushServer b;
        Fixture f({pushAccount(a.Address(), "a1", "A1"), codeAccount(a.Address(), "a2"),
                   pushAccount(b.Address(), "b1", "B1"), pushAccount(a.Address(), "a3", "A3")},
                  false);
        a.Withdraw("a1");
        a.Withdraw("a2");
        a.Withdraw("not-held");
        QSignalSpy checked(f.push, &app::PushFlow::removalChecked);
        QWidget* page = f.h.page();
        f.push->removeTokenSurvey(f.h.window());
        QTRY_COMPARE(checked.size(), 2);
        QCOMPARE(a.RemovalChecks().front(), (std::vector<std::string>{"a1", "a2", "a3"}));
        QCOMPARE(b.RemovalChecks().front(), (std::vector<std::string>{"b1"}));
        QCOMPARE(f.count(), size_t(2));
        const auto data = stored(f.h);
        QCOMPARE(data.Tickets.size(), size_t(2));
        QCOMPARE(data.Tickets[0]->AT.TokenUID, std::string("b1"));
        QCOMPARE(data.Tickets[1]->AT.TokenUID, std::string("a3"));
        QCOMPARE(f.h.page(), page);  // no main page yet: nothing replaces the page shown
    }

    // Token ids are each server's own: two servers may issue the same one, and a server's list
    // removes only what that server issued, never another server's account.
    void aServerWithdrawsOnlyItsOwnTokens() {
        PushServer a;
        PushServer b;
        Fixture f({codeAccount(b.Address(), "7"), pushAccount(b.Address(), "8", "B"), codeAccount(a.Address(), "1"),
                   pushAccount(a.Address(), "7", "A")});
        a.Withdraw("7");  // its own "7", listed after b's
        a.Withdraw("8");  // b's alone: not a's to withdraw
        QSignalSpy checked(f.push, &app::PushFlow::removalChecked);
        f.push->removeTokenSurvey(f.h.window());
        QTRY_COMPARE(checked.size(), 2);
        const auto data = stored(f.h);
        QCOMPARE(data.Tickets.size(), size_t(3));
        QCOMPARE(data.Tickets[0]->AT.Address, b.Address());
        QCOMPARE(data.Tickets[0]->AT.TokenUID, std::string("7"));
        QCOMPARE(data.Tickets[1]->AT.TokenUID, std::string("8"));
        QCOMPARE(data.Tickets[2]->AT.Address, a.Address());
        QCOMPARE(data.Tickets[2]->AT.TokenUID, std::string("1"));
        QCOMPARE(f.count(), size_t(3));
    }

    void lastAccountWithdrawnBeforeTheMainPage() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp")}, false);
        server.Withdraw("t1");
        QSignalSpy checked(f.push, &app::PushFlow::removalChecked);
        QWidget* page = f.h.page();
        f.push->removeTokenSurvey(f.h.window());
        QTRY_COMPARE(checked.size(), 1);
        QTRY_COMPARE(f.count(), size_t(0));
        QCOMPARE(stored(f.h).Tickets.size(), size_t(0));
        QCOMPARE(f.h.page(), page);
    }

    // A withdrawal entry that names no token removes nothing, not even an account whose own
    // token id is empty (any type); the entries beside it still count.
    void entriesWithoutATokenRemoveNothing_data() {
        QTest::addColumn<QString>("entries");
        QTest::newRow("missing") << QStringLiteral(R"({})");
        QTest::newRow("null") << QStringLiteral(R"({"tokenUID":null})");
        QTest::newRow("empty") << QStringLiteral(R"({"tokenUID":""})");
        QTest::newRow("not text") << QStringLiteral(R"({"tokenUID":0})");
        QTest::newRow("not an object") << QStringLiteral(R"("")");
        QTest::newRow("all of them") << QStringLiteral(R"({},{"tokenUID":null},{"tokenUID":""},[],null)");
    }
    void entriesWithoutATokenRemoveNothing() {
        QFETCH(QString, entries);
        PushServer server;
        Fixture f({codeAccount(server.Address(), ""), pushAccount(server.Address(), "", "Empty"),
                   pushAccount(server.Address(), "t1", "Corp"), pushAccount(server.Address(), "t2", "Kept")});
        server.Fail("/getRemovedTokens", testsupport::Reply::Json(200, R"({"tokens":[)" + entries.toStdString() +
                                                                           R"(,{"tokenUID":"t1"}]})"));
        QSignalSpy checked(f.push, &app::PushFlow::removalChecked);
        f.push->removeTokenSurvey(f.h.window());
        QTRY_COMPARE(checked.size(), 1);
        const auto data = stored(f.h);
        QCOMPARE(data.Tickets.size(), size_t(3));
        QCOMPARE(data.Tickets[0]->AT.TokenUID, std::string());
        QCOMPARE(data.Tickets[1]->AT.TokenUID, std::string());
        QCOMPARE(data.Tickets[2]->AT.TokenUID, std::string("t2"));
        QCOMPARE(f.count(), size_t(3));
    }

    // A server's answer that comes while the accounts are locked away is held nowhere (a quit
    // then would lose it): the file keeps the account, and the server is asked again after the
    // unlock, which removes it.
    void withdrawalAnsweredWhileLockedIsAskedAgainAfterTheUnlock() {
        PushServer server;
        Fixture f({pushAccount(server.Address(), "t1", "Corp"), pushAccount(server.Address(), "t2", "Kept")}, false);
        server.Withdraw("t1");
        QSignalSpy checked(f.push, &app::PushFlow::removalChecked);
        f.push->removeTokenSurvey(f.h.window());
        // The answer reaches the GUI thread only through the event loop: the lock comes first.
        f.h.service->store().lockAway();
        QTRY_COMPARE(checked.size(), 1);
        QCOMPARE(stored(f.h).Tickets.size(), size_t(2));
        QVERIFY(!f.h.service->store().unsaved());  // nothing waits in memory

        auto content = store::AppFolder(f.h.machine.configHome).getData();
        QVERIFY(content.ok());
        auto data = store::Service::decrypt(kPin, store::kApplicationSalt, *content, f.h.machine.machineID);
        QVERIFY(data.ok() && data->has_value());
        QVERIFY(!f.h.service->store().adopt(global::SecretString(kPin), std::move(**data)).has_value());
        f.push->askAgainAfterUnlock(f.h.window());
        QTRY_COMPARE(checked.size(), 2);
        QCOMPARE(server.RemovalChecks().size(), size_t(2));
        QCOMPARE(server.RemovalChecks().back(), (std::vector<std::string>{"t1", "t2"}));
        const auto after = stored(f.h);
        QCOMPARE(after.Tickets.size(), size_t(1));
        QCOMPARE(after.Tickets[0]->AT.TokenUID, std::string("t2"));
        // Asked once: a later unlock asks nothing more.
        f.push->askAgainAfterUnlock(f.h.window());
        QTest::qWait(50);
        QCOMPARE(server.RemovalChecks().size(), size_t(2));
    }

    void serverErrorRemovesNothing() {
        PushServer server;
        server.Withdraw("t1");
        server.Fail("/getRemovedTokens", testsupport::Reply::Json(500, R"({"message":"maintenance"})"));
        Fixture f({pushAccount(server.Address(), "t1", "Corp")});
        QSignalSpy checked(f.push, &app::PushFlow::removalChecked);
        f.push->removeTokenSurvey(f.h.window());
        QTRY_COMPARE(checked.size(), 1);
        QCOMPARE(f.count(), size_t(1));
        QCOMPARE(stored(f.h).Tickets.size(), size_t(1));
    }
};

QTEST_MAIN(PushTest)
#include "push_test.moc"
