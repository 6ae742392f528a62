// A login request behind other windows: the desktop notification on a private session bus,
// what it says (the issuer, never a code), and the click that raises the window.
#include <QtTest>
#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include "app/kit/popup.h"
#include "app/push/notice.h"
#include "app/push/push.h"
#include "harness.h"
#include "i18n/i18n.h"
#include "support/push_server.h"

namespace {

// Tests Notice's desktop notifications against a fake notification service on a private
// dbus-daemon. initTestCase starts the daemon, points the session bus address at it before the
// process first uses the session bus, and exports FakeNotifications under kService with its slots
// and signals. init resets the fake's recorded calls, closed ids, id counter and capabilities
// before each test. Each test puts a window behind another active one, drives app::push::Notice
// and checks the fake's recorded calls or Notice's notified signal. The last test goes the whole
// way through the harness, a loopback push server and the login dialog.
const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Stands in for the desktop's notification service.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One received Notify call, keeping only the fields the tests compare; replaces is the id the
    // caller asked to replace, 0 for a new notification.
    struct Call {
        QString app, summary, body;
        QStringList actions;
        uint replaces = 0;
    };
    // Calls are appended in the order Notify receives them.
    QList<Call> calls;
    // Ids passed to CloseNotification, in order, duplicates kept.
    QList<uint> closed;
    // Returned by GetCapabilities; init sets actions and body, and the markup row adds
    // body-markup.
    QStringList capabilities;
    // Id for the next new notification; init sets it to 42, so the first notification of each test
    // gets 42.
    uint nextId = 42;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // A nonzero replaces id is returned as is, so a replaced notification keeps its id; otherwise
    // nextId is returned and then incremented. Example: replaces 0 gives 42 and nextId becomes 43;
    // replaces 42 then gives 42 again.
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        calls.append({app, summary, body, actions, replaces});
        return replaces != 0 ? replaces : nextId++;
    }
    void CloseNotification(uint id) { closed.append(id); }

signals:
    // Never emitted by the fake itself: tests emit it to imitate a click on a notification.
    void ActionInvoked(uint id, const QString& action);
};

// Our window on screen with another program's window active in front of it.
struct Behind {
    QWidget window;
    QWidget other;
    // The window is shown first, then the other one is shown and activated so it is in front.
    // Activation is asynchronous, so tests wait on ready() before going on.
    Behind() {
        window.resize(320, 480);
        window.show();
        other.show();
        other.activateWindow();
    }
    [[nodiscard]] bool ready() const { return other.isActiveWindow() && !window.isActiveWindow(); }
};

}  // namespace

class NoticeTest : public QObject {
    Q_OBJECT

    QProcess m_bus;
    FakeNotifications m_fake;

private slots:
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
        m_bus.start(daemon,
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForReadyRead(10000));
        // With --print-address=1 the daemon writes its bus address to standard output; the first
        // line is taken once output is ready.
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // This first sessionBus() call connects with the address set just above.
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(kService));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_fake,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        i18n::SetLanguage(i18n::Language::en);
    }
    void cleanupTestCase() {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }
    void init() {
        m_fake.calls.clear();
        m_fake.closed.clear();
        m_fake.nextId = 42;
        // Without this reset, the body-markup capability and the advanced nextId of one test would
        // carry over into the next.
        m_fake.capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    }

    void requestBehindAnotherWindowNotifiesAndClickRaises() {
        Behind screen;
        QTRY_VERIFY(screen.ready());
        QWidget& window = screen.window;

        app::push::Notice notice;
        QSignalSpy notified(&notice, &app::push::Notice::notified);
        notice.loginRequest(&window, QStringLiteral("Corp VPN"));
        QTRY_COMPARE(m_fake.calls.size(), 1);
        const auto call = m_fake.calls.front();
        QCOMPARE(call.app, QStringLiteral("Corvane 2FA Desktop"));
        QCOMPARE(call.summary, QStringLiteral("Login request"));
        QCOMPARE(call.body, QStringLiteral("For Corp VPN"));
        QVERIFY(call.actions.contains(QStringLiteral("default")));
        QTRY_COMPARE(notified.size(), 1);

        // The fake never handed out id 7, so Notice must ignore this click; 42 is the id of this
        // test's notification.
        emit m_fake.ActionInvoked(7, QStringLiteral("default"));  // another program's notification
        QTest::qWait(100);
        QVERIFY(!window.isActiveWindow());
        emit m_fake.ActionInvoked(42, QStringLiteral("default"));
        QTRY_VERIFY(window.isActiveWindow());
    }

    void issuerIsEscapedOnlyForAServiceThatReadsMarkup_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        // A service without body-markup gets the issuer unchanged; one that reads markup gets &, <
        // and > as entities.
        QTest::newRow("plain text") << false << QStringLiteral("For A&B <i>VPN</i>");
        QTest::newRow("markup") << true << QStringLiteral("For A&amp;B &lt;i&gt;VPN&lt;/i&gt;");
    }
    void issuerIsEscapedOnlyForAServiceThatReadsMarkup() {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        if (markup) m_fake.capabilities << QStringLiteral("body-markup");
        Behind screen;
        QTRY_VERIFY(screen.ready());
        app::push::Notice notice;
        notice.loginRequest(&screen.window, QStringLiteral("A&B <i>VPN</i>"));
        QTRY_COMPARE(m_fake.calls.size(), 1);
        QCOMPARE(m_fake.calls.front().body, body);
    }

    // Our window is already active, so loginRequest sends no Notify at all.
    void activeWindowNeedsNoNotice() {
        QWidget window;
        window.show();
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        app::push::Notice notice;
        notice.loginRequest(&window, QStringLiteral("Corp"));
        QTest::qWait(100);
        QVERIFY(m_fake.calls.isEmpty());
    }

    void absentServiceIsQuiet() {
        Behind screen;
        QTRY_VERIFY(screen.ready());
        app::push::Notice notice;
        // No one owns this name, so neither the notified signal nor any call on the fake may
        // follow.
        notice.service = QStringLiteral("org.corvane.NobodyHere");
        QSignalSpy notified(&notice, &app::push::Notice::notified);
        notice.loginRequest(&screen.window, QStringLiteral("Corp"));
        QTest::qWait(200);
        QCOMPARE(notified.size(), 0);
        QVERIFY(m_fake.calls.isEmpty());
    }

    // A request's notification goes when its dialog closes; the next of the same account replaces
    // it in the desktop's list instead of standing beside it.
    void aNotificationIsWithdrawnAndReplaced() {
        Behind screen;
        QTRY_VERIFY(screen.ready());
        app::push::Notice notice;
        QSignalSpy notified(&notice, &app::push::Notice::notified);
        notice.loginRequest(&screen.window, QStringLiteral("Corp"), QStringLiteral("account 1"));
        QTRY_COMPARE(notified.size(), 1);
        // The first notification is new (replaces 0) and gets id 42.
        QCOMPARE(m_fake.calls.front().replaces, 0u);
        notice.withdraw(QStringLiteral("account 1"));
        QTRY_COMPARE(m_fake.closed, QList<uint>{42});
        notice.withdraw(QStringLiteral("account 1"));  // once is enough
        notice.withdraw(QStringLiteral("account 2"));  // nothing shown for it

        // Account 1 asks to replace its withdrawn 42; account 2 had nothing shown, so it gets a
        // new id (43).
        notice.loginRequest(&screen.window, QStringLiteral("Corp"), QStringLiteral("account 1"));
        notice.loginRequest(&screen.window, QStringLiteral("Other"), QStringLiteral("account 2"));
        QTRY_COMPARE(m_fake.calls.size(), 3);
        QCOMPARE(m_fake.calls[1].replaces, 42u);
        QCOMPARE(m_fake.calls[2].replaces, 0u);
        // The wait gives any late CloseNotification time to arrive before closed is checked.
        QTest::qWait(50);
        QCOMPARE(m_fake.closed, QList<uint>{42});
    }

    // The dialog closes before the service has answered: nothing stays on the desktop's list.
    void aDialogClosedAtOnceLeavesNothing() {
        Behind screen;
        QTRY_VERIFY(screen.ready());
        app::push::Notice notice;
        QSignalSpy notified(&notice, &app::push::Notice::notified);
        notice.loginRequest(&screen.window, QStringLiteral("Corp"), QStringLiteral("a"));
        // The withdraw comes before any reply from the service, so no Notify may reach the fake
        // and nothing may be closed.
        notice.withdraw(QStringLiteral("a"));
        QTest::qWait(200);
        QCOMPARE(notified.size(), 0);
        QVERIFY(m_fake.calls.isEmpty());
        QVERIFY(m_fake.closed.isEmpty());
    }

    // The whole road against a loopback server: the request's dialog opens behind another window
    // and notifies; the request vanishes, its dialog closes and the notification goes; the next
    // request of the account replaces it.
    void loginDialogsWithdrawTheirNotifications() {
        testsupport::PushServer server;
        apptest::Harness h;
        QVERIFY(h.start());
        i18n::SetLanguage(i18n::Language::en);
        QVERIFY(!h.service->store().setPin(global::SecretString("123456")).has_value());
        parseurl::OtpURL a;
        a.Type = "totp";
        a.Issuer = "Corp";
        a.Account = "alice";
        a.RawSecret = "JBFHX9CSUMMI2IFV";
        a.Algorithm = "SHA1";
        a.Digits = 6;
        a.Totp.Period = 30;
        // The ticket's AT entry carries the loopback server's address.
        a.AT = {server.Address(), "key-t1", "mobileauth", "t1"};
        a.PAT.State = parseurl::AuthStatePushNew;
        (void)h.service->store().mutate(
            [&](store::UserData& d) { d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(a)); });
        auto* accounts = new QWidget;
        accounts->setObjectName(QStringLiteral("mainPage"));
        h.window()->setContent(accounts);
        auto& push = h.service->push();
        // A short pause between polls lets queued requests be seen well inside the test timeouts.
        push.pollPause = std::chrono::milliseconds(20);
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        // Seconds since the epoch, used as the time of each queued request.
        const int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        server.Queue({"t1", "s1", "Firefox on Linux", now});
        push.authSurvey(h.window());
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.calls.size(), 1, 10000);
        QCOMPARE(m_fake.calls[0].body, QStringLiteral("For Corp"));
        // Dropping s1 on the server makes the request vanish; its dialog closes (topmost becomes
        // null) and notification 42 is closed.
        server.Drop("s1");
        QTRY_VERIFY_WITH_TIMEOUT(app::ModalPopup::topmost() == nullptr, 10000);
        QTRY_COMPARE(m_fake.closed, QList<uint>{42});

        server.Queue({"t1", "s2", "Firefox on Linux", now});
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.calls.size(), 2, 10000);
        // The next request of the same account reuses id 42 instead of adding a notification
        // beside it.
        QCOMPARE(m_fake.calls[1].replaces, 42u);
        push.stopPolling();
        QVERIFY(app::ModalPopup::topmost() != nullptr);
        app::ModalPopup::topmost()->hidePopup();  // closed for any other reason
        // Hiding the popup directly closes 42 a second time, so closed holds it twice.
        QTRY_COMPARE(m_fake.closed, (QList<uint>{42, 42}));
    }
};

// QTEST_MAIN supplies main, which creates the application and runs every private slot of
// NoticeTest in order.
QTEST_MAIN(NoticeTest)
#include "notice_test.moc"
