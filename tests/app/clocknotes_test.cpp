// The lines of a wrong clock and of a burst of login requests, on the real pages, against a
// loopback push server whose "Date" runs ahead or behind, with the program's clock moved.
#include <QtTest>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "app/kit/popup.h"
#include "app/kit/clocknotes.h"
#include "app/push/push.h"
#include "harness.h"
#include "support/push_server.h"

using apptest::Harness;
using apptest::u8;
using testsupport::PushLogin;
using testsupport::PushServer;
using namespace std::chrono_literals;

namespace {

// The PIN set on the store at start, and the base32 secret shared by the account and the server's
// enrolment; kNow is the fixed second the program's clock starts from, and the server's "Date" is
// counted from it.
const std::string kPin = "123456";
const std::string kSecret = "JBFHX9CSUMMI2IFV";
constexpr int64_t kNow = 1'700'000'020;

// The program's clock, moved by the test; half a second into its second, so that a server "Date"
// of a whole second says exactly how far apart the two clocks are.
struct Clock {
    // The count is shared and atomic, so every copy of Clock and every function from fn() reads
    // the same moves, from whatever thread the program calls its clock on.
    std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(kNow * 1000 + 500);
    [[nodiscard]] std::function<std::chrono::system_clock::time_point()> fn() const {
        // The lambda holds the shared pointer, not this, so the function keeps working after the
        // Clock it came from is gone.
        auto p = ms;
        return [p] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(p->load())); };
    }
    // For example, moveTo(kNow + 130) stores 1'700'000'150'500 ms, keeping the half second.
    void moveTo(int64_t seconds) const { ms->store(seconds * 1000 + 500); }
};

// The key "key-" + token and the token must match what the fixture enrols at the server ("t1",
// "key-t1"), or the server will not know the account.
parseurl::OtpURL pushAccount(const std::string& address, const std::string& token) {
    parseurl::OtpURL u;
    u.Type = "totp";
    u.Issuer = "Corp";
    u.Account = "alice";
    u.RawSecret.assign(kSecret);
    u.Algorithm = "SHA1";
    u.Digits = 6;
    u.Totp.Period = 30;
    u.AT = {address, global::SecretText("key-" + token), "mobileauth", token};
    u.PAT.State = parseurl::AuthStatePushNew;
    return u;
}

// The server's "Date" `offset` seconds from the program's clock at kNow (not from the real one).
void serverDate(PushServer& server, std::optional<int64_t> offset) {
    // With no offset the server sends no "Date" header at all, which the "no Date" case expects to
    // show no line.
    if (!offset) {
        server.server().SetDate([] { return std::optional<std::string>(); });
        return;
    }
    // The date is fixed here, not read from the Clock: moving the program's clock later widens or
    // narrows the gap against this same "Date". Offset 20 gives kNow + 20 against kNow + 0.5, so
    // the computer is 20 s behind.
    const std::string date =
        testsupport::HttpDate(std::chrono::system_clock::time_point(std::chrono::seconds(kNow + *offset)));
    server.server().SetDate([date] { return std::optional<std::string>(date); });
}

// A started program on its main page with one push account.
struct Fixture {
    // First, so that it goes last: the program's kept-alive poll connection closes before it stops.
    PushServer server;
    Harness h;
    Clock clock;
    app::PushFlow* push = nullptr;

    // The clock is put in before start() so that the started program reads it; the language is set
    // after start, and the account and server enrolment follow.
    explicit Fixture(i18n::Language language = i18n::Language::en) {
        h.service->clock.now = clock.fn();
        h.service->clock.tick = 5ms;
        // qFatal ends the whole test run, not just this case.
        if (!h.start()) qFatal("the window did not start");
        i18n::SetLanguage(language);
        if (auto err = h.service->store().setPin(global::SecretString(kPin))) qFatal("%s", err->message().c_str());
        (void)h.service->store().mutate([&](store::UserData& d) {
            // Millisecond ticks would lock the page within a second at the usual period.
            d.Period = 1'000'000;
            // The account's push address is the loopback server, so the program polls it.
            d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(pushAccount(server.Address(), "t1")));
        });
        push = &h.service->push();
        // A short pause between polls keeps cycles(n) quick; the long timeouts keep a slow poll
        // from failing.
        push->pollPause = 20ms;
        push->UTC.Client.Timeout = 10s;
        push->PAC.Client.Timeout = 10s;
        server.Enrol("t1", "key-t1", kSecret);
        // The server takes its time from the same clock, so it sees the program's moved time.
        server.SetNow(clock.fn());
    }
    // Polling stops before the members go; the harness then goes before the server, which is
    // declared first.
    ~Fixture() { push->stopPolling(); }

    void mainPage() { h.service->mainPage(h.window()); }
    [[nodiscard]] QLabel* line() const { return h.find<QLabel>("clockWarning"); }
    // Waits until `n` more polls have been taken in.
    [[nodiscard]] bool cycles(int n) const {
        QSignalSpy spy(push, &app::PushFlow::cycleDone);
        return QTest::qWaitFor([&] { return spy.size() >= n; }, 10000);
    }
    // Only the topmost modal counts: a popup under another one, or of another name, reads as null.
    [[nodiscard]] app::ModalPopup* popup(const char* name) const {
        auto* top = app::ModalPopup::topmost();
        return top != nullptr && top->objectName() == QLatin1String(name) ? top : nullptr;
    }
    template <typename T>
    [[nodiscard]] T* inPopup(const char* popupName, const char* child) const {
        auto* p = popup(popupName);
        return p == nullptr ? nullptr : p->findChild<T*>(QLatin1String(child));
    }
    // The login carries the program clock's time in whole seconds (ms / 1000), so moving the clock
    // moves the request's time.
    void queue(const std::string& session) {
        server.Queue(PushLogin{"t1", session, "Firefox on Linux, 203.0.113.5", clock.ms->load() / 1000});
    }
};

// Nothing the dialog placed is moved or covered by its new lines, and the panel fits the window.
void checkDialogLayout(const Fixture& f) {
    // The fixed geometry is the dialog's own: the confirm button ends at y 230 + 60 = 290, which
    // is why the notes must start at 290 or below.
    auto* popup = f.popup("loginPopup");
    QVERIFY(popup != nullptr);
    QCOMPARE(f.inPopup<QPushButton>("loginPopup", "confirmButton")->geometry(), QRect(40, 230, 60, 60));
    QCOMPARE(f.inPopup<QWidget>("loginPopup", "loginTitle")->pos(), QPoint(40, 0));
    QCOMPARE(f.inPopup<QWidget>("loginPopup", "requestDetails")->pos(), QPoint(0, 40));
    auto* notes = f.inPopup<QWidget>("loginPopup", "loginNotes");
    QVERIFY(notes->isVisible());
    QVERIFY(notes->y() >= 290);
    const QRect used = notes->geometry();
    QVERIFY(QRect(QPoint(0, 0), popup->innerSize()).contains(used));
    // Every visible label is at least as tall as its wrapped text needs at its width, so no line
    // is cut off.
    for (auto* label : notes->findChildren<QLabel*>()) {
        if (!label->isVisible()) continue;
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
    }
    // The panel, with its padding, stays inside the fixed window.
    QVERIFY(popup->panel()->geometry().top() >= 0);
    // QRect::bottom() is top + height − 1, so a strict < keeps the last row of pixels inside the
    // window.
    QVERIFY(popup->panel()->geometry().bottom() < f.h.window()->height());
}

}  // namespace

class ClockNotesTest : public QObject {
    Q_OBJECT

private slots:
    // A positive serverAhead puts the server's "Date" later than the program's clock, so the
    // computer is behind; a negative one puts it ahead. The same offset sets the text: 600 s reads
    // "10 min" and 86400 s reads "1 d".
    void mainPageLineFollowsTheServersDate() {
        struct Case {
            const char* name;
            std::optional<int64_t> serverAhead;
            QString want;  // empty: no line
        } cases[] = {
            {"in step", 0, {}},
            {"20 s", 20, QStringLiteral("The computer's clock is 20 s behind the server: codes may not be accepted")},
            {"45 s behind", -45,
             QStringLiteral("The computer's clock is 45 s ahead of the server: codes may not be accepted")},
            {"one step", 30,
             QStringLiteral("The computer's clock is 30 s behind the server: codes may not be accepted")},
            {"ten minutes", 600,
             QStringLiteral("The computer's clock is 10 min behind the server: codes may not be accepted")},
            {"a day", 86400,
             QStringLiteral("The computer's clock is 1 d behind the server: codes may not be accepted")},
            {"no Date", std::nullopt, {}},
        };
        for (const auto& c : cases) {
            // A fresh fixture for each case, so no line stays over from the one before.
            Fixture f;
            serverDate(f.server, c.serverAhead);
            f.mainPage();
            QVERIFY2(f.line() != nullptr, c.name);
            QVERIFY2(f.cycles(2), c.name);
            // The text is read from accessibleName, which holds it whether or not the label shows;
            // an empty name means no line.
            QCOMPARE(f.line()->isVisible(), !c.want.isEmpty());
            QCOMPARE(f.line()->accessibleName(), c.want);
            // The codes stay the local clock's: a card still shows the account, the list works on.
            QVERIFY(f.h.find<QWidget>("countLabel")->isVisible());
        }
    }

    // The steps run in order and each depends on whether the line showed before it, as the −14 and
    // −13 steps show; reordering them changes what is expected. The server's "Date" stays at kNow
    // throughout.
    void theProgramClockMovedUnderARunningPage() {
        Fixture f(i18n::Language::ru);
        serverDate(f.server, 0);
        f.mainPage();
        QVERIFY(f.cycles(1));
        QVERIFY(!f.line()->isVisible());
        struct Step {
            int64_t moved;
            const char* want;
        } steps[] = {
            {130, "Часы компьютера спешат на 2 мин 10 с относительно сервера: коды могут не подойти"},
            {-130, "Часы компьютера отстают от сервера на 2 мин 10 с: коды могут не подойти"},
            // Once shown, the line stays until the clock is surely within the threshold (its doubt counted).
            {-14, "Часы компьютера отстают от сервера на 14 с: коды могут не подойти"},
            {-13, ""},
            {86400 + 3600, "Часы компьютера спешат на 1 сут 1 ч относительно сервера: коды могут не подойти"},
            {0, ""},
        };
        for (const auto& s : steps) {
            f.clock.moveTo(kNow + s.moved);
            QVERIFY(f.cycles(2));
            QCOMPARE(f.line()->accessibleName(), u8(s.want));
            // An empty want string means the line must be hidden.
            QCOMPARE(f.line()->isVisible(), *s.want != '\0');
        }
    }

    void linkShowsHowToFixIt() {
        Fixture f;
        serverDate(f.server, 600);
        f.mainPage();
        QTRY_VERIFY(f.line()->isVisible());
        QVERIFY(f.line()->text().contains(QStringLiteral("How to fix")));
        // The test emits the label's linkActivated with the link "fix", as a click on the link
        // would.
        emit f.line()->linkActivated(QStringLiteral("fix"));
        QVERIFY(f.h.service->modals().active());
        auto* shown = app::ModalPopup::topmost();
        QVERIFY(shown != nullptr);
        bool found = false;
        // found accumulates over all labels, so the command may sit in any label of the shown
        // popup.
        for (auto* label : shown->findChildren<QLabel*>())
            found = found || label->text().contains(QStringLiteral("timedatectl set-ntp true"));
        QVERIFY(found);
    }

    void dialogShowsItsServersClockAndGrowsDownwards() {
        for (const auto language : {i18n::Language::ru, i18n::Language::en}) {
            Fixture f(language);
            // −86400 − 3600·23 = −169200 s: the server is behind, so the computer is 1 d 23 h
            // ahead.
            serverDate(f.server, -86400 - 3600 * 23);
            f.mainPage();
            QVERIFY(f.cycles(1));
            f.queue("s1");
            QTRY_VERIFY(f.popup("loginPopup") != nullptr);
            auto* clockLine = f.inPopup<QLabel>("loginPopup", "loginClockWarning");
            QVERIFY(clockLine->isVisible());
            // The text comes from offsetText itself, so the check holds in both languages without
            // spelling out the words.
            QCOMPARE(clockLine->text(), app::ClockNotes::offsetText(std::chrono::seconds(-86400 - 3600 * 23)));
            QVERIFY(!f.inPopup<QLabel>("loginPopup", "loginBurstWarning")->isVisible());
            QVERIFY(f.popup("loginPopup")->innerSize().height() > 320);
            checkDialogLayout(f);
            // The server's clock put right: the line goes and the dialog is its own size again.
            serverDate(f.server, 0);
            // The new "Date" only counts from the next poll, hence the waiting checks.
            QTRY_VERIFY(!clockLine->isVisible());
            QCOMPARE(f.popup("loginPopup")->innerSize(), QSize(260, 320));
        }
    }

    // The longest lines there are, both at once, still leave the whole panel inside the window.
    void longestLinesFitTheWindow() {
        struct Case {
            i18n::Language language;
            const char* clock;
            const char* burst;
        } cases[] = {
            {i18n::Language::ru, "Часы компьютера спешат на 10 сут 23 ч относительно сервера: коды могут не подойти",
             "Это десятый запрос входа за 3 минуты. Если вы не входите сейчас, отклоните его и сообщите "
             "администратору"},
            {i18n::Language::en, "The computer's clock is 10 d 23 h ahead of the server: codes may not be accepted",
             "This is the tenth login request in 3 minutes. If you are not signing in right now, decline it and "
             "tell your administrator"},
        };
        for (const auto& c : cases) {
            Fixture f(c.language);
            // −(10·86400 + 23·3600) = −946800 s, which gives the "10 d 23 h ahead" line.
            serverDate(f.server, -(10 * 86400 + 23 * 3600));
            f.mainPage();
            QVERIFY(f.cycles(1));
            // Nine requests for the account in the last 170 seconds, each ended.
            const auto now = f.clock.fn()();
            for (int i = 0; i < 9; ++i) {
                const std::string session = "old" + std::to_string(i);
                (void)f.h.service->clockNotes().burst().Arrived(f.server.Address() + "\nt1", session,
                                                                now - 170s + std::chrono::seconds(i * 10));
                f.h.service->clockNotes().burst().Ended(f.server.Address() + "\nt1", session);
            }
            f.queue("new");
            QTRY_VERIFY(f.popup("loginPopup") != nullptr);
            QCOMPARE(f.inPopup<QLabel>("loginPopup", "loginClockWarning")->text(), u8(c.clock));
            QCOMPARE(f.inPopup<QLabel>("loginPopup", "loginBurstWarning")->text(), u8(c.burst));
            checkDialogLayout(f);
        }
    }

    void aBurstOfRequestsIsNamedAndNeverAnswered() {
        Fixture f;
        // The server's clock goes with the program's here: only the requests count.
        f.server.server().SetDate(
            [now = f.clock.fn()] { return std::optional<std::string>(testsupport::HttpDate(now())); });
        f.mainPage();
        QVERIFY(f.cycles(1));
        struct Step {
            int64_t at;     // seconds after kNow
            bool declined;  // else it vanishes at the server
            const char* want;
        } steps[] = {
            {0, false, ""},
            {30, true, ""},
            {60, false,
             "This is the third login request in 1 minute. If you are not signing in right now, decline "
             "it and tell your administrator"},
            {90, true,
             "This is the fourth login request in 2 minutes. If you are not signing in right now, decline "
             "it and tell your administrator"},
            {400, true, ""},  // long after: no burst
        };
        // declines counts the answers the server should hold; it only grows when the test clicks
        // decline, so an equal count shows nothing was sent on the user's behalf.
        size_t declines = 0;
        int n = 0;
        for (const auto& s : steps) {
            f.clock.moveTo(kNow + s.at);
            // A distinct session for each step (s1 … s5), so Drop and the answers refer to one
            // request only.
            const std::string session = "s" + std::to_string(++n);
            f.queue(session);
            QTRY_VERIFY(f.popup("loginPopup") != nullptr);
            auto* burst = f.inPopup<QLabel>("loginPopup", "loginBurstWarning");
            QCOMPARE(burst->text(), QString::fromUtf8(s.want));
            QCOMPARE(burst->isVisible(), *s.want != '\0');
            // The decline is there and usable at once; nothing was sent on the user's behalf.
            auto* decline = f.inPopup<QPushButton>("loginPopup", "declineButton");
            QVERIFY(decline->isVisible() && decline->isEnabled());
            QCOMPARE(f.server.Answers().size(), declines);
            if (*s.want != '\0') {
                checkDialogLayout(f);
                QVERIFY(f.popup("loginPopup")->accessibleDescription().contains(QString::fromUtf8(s.want)));
            }
            if (s.declined) {
                decline->click();
                // declines is incremented before the wait, so it waits for exactly one more answer
                // than before.
                QVERIFY(f.server.WaitForAnswers(++declines));
                QVERIFY(!f.server.Answers().back().Accepted);
                QTRY_VERIFY(!f.h.service->modals().active());
            } else {
                // A session dropped at the server makes the popup go without any answer.
                f.server.Drop(session);
                QTRY_VERIFY(f.popup("loginPopup") == nullptr);
                QTRY_VERIFY(!f.h.service->modals().active());
            }
        }
        QCOMPARE(f.server.Answers().size(), declines);
    }

    // before is the number of earlier requests and span their time range: one earlier request
    // gives no text, two make "the third", ten make "11-й".
    void burstWordsInRussian() {
        i18n::SetLanguage(i18n::Language::ru);
        struct Case {
            size_t before;
            int64_t spanSeconds;
            const char* want;
        } cases[] = {
            {1, 30, ""},
            {2, 90,
             "Это третий запрос входа за 2 минуты. Если вы не входите сейчас, отклоните его и сообщите "
             "администратору"},
            {3, 60,
             "Это четвёртый запрос входа за 1 минуту. Если вы не входите сейчас, отклоните его и сообщите "
             "администратору"},
            {10, 170,
             "Это 11-й запрос входа за 3 минуты. Если вы не входите сейчас, отклоните его и сообщите "
             "администратору"},
        };
        for (const auto& c : cases) {
            global::LoginBurst::Seen seen;
            seen.before = c.before;
            seen.span = std::chrono::seconds(c.spanSeconds);
            QCOMPARE(app::ClockNotes::burstText(seen), u8(c.want));
        }
        // Switched back to English for the last check, which expects English words: 20 earlier
        // requests in 5 s give "21st … in 1 minute".
        i18n::SetLanguage(i18n::Language::en);
        global::LoginBurst::Seen many;
        many.before = 20;
        many.span = 5s;
        QVERIFY(
            app::ClockNotes::burstText(many).startsWith(QStringLiteral("This is the 21st login request in 1 minute.")));
    }
};

// QTEST_MAIN creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(ClockNotesTest)
#include "clocknotes_test.moc"
