// A desktop without a session bus: a login request behind another window asks for attention
// as always, its desktop notification is skipped with one log line, and no bus is started for
// us. A bus found in the user's runtime folder is used.
#include <QtTest>
#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/push/notice.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace {

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    int notified = 0;

public slots:
    QStringList GetCapabilities() { return {}; }
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int) {
        ++notified;
        return 7;
    }
};

// What the code under test writes to the standard error stream, read back from a file.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return testsupport::ReadFile(m_path);
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved = -1;
};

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

class NoBusTest : public QObject {
    Q_OBJECT

    const testsupport::TempDir& m_runtime;
    QProcess m_bus;
    FakeNotifications m_fake;

public:
    explicit NoBusTest(const testsupport::TempDir& runtime) : m_runtime(runtime) {}

private slots:
    void initTestCase() { i18n::SetLanguage(i18n::Language::en); }
    void cleanupTestCase() {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }

    // First in this process: the session bus is asked for nowhere before.
    void noBusSkipsTheNotificationWithOneLogLine() {
        // As the program starts: the D-Bus library is pointed at no bus, for every part of the process.
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
        QVERIFY(!app::push::Notice::sessionBusPresent());
        Behind screen;
        QTRY_VERIFY(screen.ready());
        app::push::Notice notice;
        QSignalSpy notified(&notice, &app::push::Notice::notified);
        StderrCapture log(m_runtime.file("stderr"));
        notice.loginRequest(&screen.window, QStringLiteral("Corp"), QStringLiteral("a"));
        notice.withdraw(QStringLiteral("a"));
        notice.loginRequest(&screen.window, QStringLiteral("Corp"), QStringLiteral("a"));
        QTest::qWait(100);
        const std::string text = log.text();
        QCOMPARE(notified.size(), 0);
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), 1);
        QVERIFY2(
            text.find("no session bus: login requests are not shown as desktop notifications") != std::string::npos,
            text.c_str());
        // Our notice never asked for the session connection: a failed try stays registered with its
        // own error, an untried one reads as not connected.
        QCOMPARE(QDBusConnection(QStringLiteral("qt_default_session_bus")).lastError().type(),
                 QDBusError::Disconnected);
    }

    void aBusInTheRuntimeFolderIsUsed() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        const QString socket = QString::fromStdString(m_runtime.file("bus"));
        m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--address=unix:path=") + socket, QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForReadyRead(10000));
        QVERIFY(app::push::Notice::sessionBusPresent());
        app::push::Notice::keepOffAbsentBus();  // a bus is there: the library finds it itself
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_fake,
                                   QDBusConnection::ExportAllSlots));
        Behind screen;
        QTRY_VERIFY(screen.ready());
        app::push::Notice notice;
        notice.loginRequest(&screen.window, QStringLiteral("Corp"), QStringLiteral("a"));
        QTRY_COMPARE(m_fake.notified, 1);
    }
};

int main(int argc, char** argv) {
    // Before anything in the process could reach for a bus: no bus address and an empty runtime
    // folder; an X display named, which is what lets the D-Bus library start a bus of its own.
    const testsupport::TempDir runtime;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path()));
    qputenv("DISPLAY", ":97");
    app::push::Notice::keepOffAbsentBus();
    QApplication application(argc, argv);
    NoBusTest test(runtime);
    return QTest::qExec(&test, argc, argv);
}
#include "nobus_test.moc"
