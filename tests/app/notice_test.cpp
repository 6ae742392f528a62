// A login request behind other windows: the desktop notification on a private session bus,
// what it says (the issuer, never a code), and the click that raises the window.
#include <QtTest>
#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include "app/push/notice.h"
#include "i18n/i18n.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Stands in for the desktop's notification service.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app, summary, body;
        QStringList actions;
    };
    QList<Call> calls;
    QStringList capabilities;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        calls.append({app, summary, body, actions});
        return 42;
    }

signals:
    void ActionInvoked(uint id, const QString& action);
};

// Our window on screen with another program's window active in front of it.
struct Behind {
    QWidget window;
    QWidget other;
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
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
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

        emit m_fake.ActionInvoked(7, QStringLiteral("default"));  // another program's notification
        QTest::qWait(100);
        QVERIFY(!window.isActiveWindow());
        emit m_fake.ActionInvoked(42, QStringLiteral("default"));
        QTRY_VERIFY(window.isActiveWindow());
    }

    void issuerIsEscapedOnlyForAServiceThatReadsMarkup_data() {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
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
        notice.service = QStringLiteral("org.corvane.NobodyHere");
        QSignalSpy notified(&notice, &app::push::Notice::notified);
        notice.loginRequest(&screen.window, QStringLiteral("Corp"));
        QTest::qWait(200);
        QCOMPARE(notified.size(), 0);
        QVERIFY(m_fake.calls.isEmpty());
    }
};

QTEST_MAIN(NoticeTest)
#include "notice_test.moc"
