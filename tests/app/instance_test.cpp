// The single-instance rule, with real processes and with a made-up process table.
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "global/findprocess.h"
#include "harness.h"

namespace {

// A child process started from a copy of the sleeper under a chosen file name.
class Child {
public:
    Child(const std::string& exe, std::optional<uid_t> uid = std::nullopt,
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
        m_pid = ::fork();
        if (m_pid == 0) {
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(98);
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(99);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Exit status once the process has ended by itself, or -1 while it runs.
    int poll() {
        if (m_pid <= 0) return m_status;
        int raw = 0;
        if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            m_pid = -1;
        }
        return m_status;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

std::string copyAs(const testsupport::TempDir& dir, const char* source, const std::string& name) {
    const std::string target = dir.file(name);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
}

// The kernel has listed the process once its executable has replaced the forked test.
bool running(pid_t pid, const std::string& name) { return global::processName("/proc", pid) == name; }

global::ProcessScan scanAs(const std::string& fileName) {
    global::ProcessScan scan;
    scan.ownExe = "/opt/elsewhere/" + fileName;
    return scan;
}

void writeProc(const testsupport::TempDir& dir, int pid, const std::string& comm, const std::string& name,
               const std::string& cmdline, int uid, const std::string& state = "S (sleeping)") {
    const std::string p = dir.file(std::to_string(pid));
    std::filesystem::create_directories(p);
    testsupport::WriteFile(p + "/comm", comm.empty() ? "" : comm + "\n");
    testsupport::WriteFile(p + "/status", "Name:\t" + name + "\nUmask:\t0022\nState:\t" + state + "\nUid:\t" +
                                              std::to_string(uid) + "\t0\t0\t0\nGid:\t0\t0\t0\t0\n");
    testsupport::WriteFile(p + "/cmdline", cmdline);
}

const std::string kName = "corvane-2fa-desktop";

}  // namespace

class InstanceTest : public QObject {
    Q_OBJECT

private slots:
    void completeNames_data() {
        QTest::addColumn<QString>("comm");
        QTest::addColumn<QString>("statusName");
        QTest::addColumn<QByteArray>("cmdline");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short name") << apptest::u8("top") << apptest::u8("top") << QByteArray("/usr/bin/top\0", 13)
                                    << apptest::u8("top");
        QTest::newRow("cut name completed from the command line")
            << apptest::u8("corvane-2fa-des") << apptest::u8("corvane-2fa-des")
            << QByteArray("/x/corvane-2fa-desktop\0-a\0", 26) << apptest::u8("corvane-2fa-desktop");
        QTest::newRow("command line of another program")
            << apptest::u8("corvane-2fa-des") << apptest::u8("corvane-2fa-des") << QByteArray("/x/python3\0", 11)
            << apptest::u8("corvane-2fa-des");
        QTest::newRow("empty comm uses status")
            << apptest::u8("") << apptest::u8("  short\t") << QByteArray("/x/other\0", 9) << apptest::u8("short");
        QTest::newRow("fourteen characters") << apptest::u8("fourteen-chars") << apptest::u8("whatever")
                                             << QByteArray("/x/y\0", 5) << apptest::u8("fourteen-chars");
    }

    void completeNames() {
        QFETCH(QString, comm);
        QFETCH(QString, statusName);
        QFETCH(QByteArray, cmdline);
        QFETCH(QString, expected);
        testsupport::TempDir proc;
        writeProc(proc, 4242, comm.toStdString(), statusName.toStdString(), cmdline.toStdString(), 0);
        QCOMPARE(QString::fromStdString(global::processName(proc.path(), 4242)), expected);
    }

    void madeUpProcessTable() {
        testsupport::TempDir proc;
        const std::string cut = kName.substr(0, 15);
        const std::string cmd = "/usr/local/bin/" + kName + std::string(1, '\0');
        writeProc(proc, 10, cut, cut, cmd, 0);      // counts
        writeProc(proc, 11, cut, cut, cmd, 65534);  // another user's
        writeProc(proc, 12, "other", "other", "/bin/other", 0);
        writeProc(proc, 13, cut, cut, cmd, 0);                // the own process
        writeProc(proc, 14, cut, cut, cmd, 4000000);          // owner without a login name
        writeProc(proc, 15, cut, cut, cmd, 0, "Z (zombie)");  // ended, not yet reaped
        writeProc(proc, 16, kName, kName, "", 0);             // a name the system kept whole
        writeProc(proc, 17, cut, cut, cmd, 1000, "R (running)");
        global::ProcessScan scan = scanAs(kName);
        scan.procRoot = proc.path();
        scan.ownPid = 13;
        auto found = global::uniquePid("root", scan);
        std::sort(found.begin(), found.end());  // listed in the folder's order
        QCOMPARE(found, (std::vector<int32_t>{10, 16}));
        QCOMPARE(global::instancesOf(1000, scan), (std::vector<int32_t>{17}));
        QVERIFY(global::checkProcessName(kName, scan));
        QVERIFY(!global::checkProcessName(cut, scan));
        scan.procRoot = proc.file("missing");
        QVERIFY(global::uniquePid("root", scan).empty());  // an unreadable list counts nobody
    }

    void ownProcessNeverCounts() {
        const auto found = global::FindDublicateProcess();
        QVERIFY(!found.error);
        QCOMPARE(found.count, 0);
        QVERIFY(!found.found);
    }

    void realChildren() {
        testsupport::TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const std::string same = copyAs(dir, CORVANE_SLEEPER, kName);
        const std::string other = copyAs(dir, CORVANE_SLEEPER, "corvane-2fa-other");
        const global::ProcessScan scan = scanAs(kName);
        // Instances that run on this machine anyway are counted too; the test looks at its own.
        const int base = global::FindDublicateProcess(scan).count;

        Child a(same);
        Child b(other);
        QTRY_VERIFY(running(a.pid(), kName));
        QTRY_VERIFY(running(b.pid(), "corvane-2fa-other"));
        auto found = global::FindDublicateProcess(scan);
        QVERIFY(!found.error);
        QVERIFY(found.found);
        QCOMPARE(found.count, base + 1);

        std::optional<Child> foreign;
        if (::getuid() == 0) {
            foreign.emplace(same, 65534);
            QTRY_VERIFY(running(foreign->pid(), kName));
            QCOMPARE(global::FindDublicateProcess(scan).count, base + 1);  // another user's does not count
        }

        Child c(same);
        QTRY_VERIFY(running(c.pid(), kName));
        found = global::FindDublicateProcess(scan);
        QCOMPARE(found.count, base + 2);

        // Killed but not reaped yet: a zombie is no running instance.
        ::kill(c.pid(), SIGKILL);
        QTRY_VERIFY(testsupport::ReadFile("/proc/" + std::to_string(c.pid()) + "/stat").find(") Z ") !=
                    std::string::npos);
        QCOMPARE(global::FindDublicateProcess(scan).count, base + 1);
        c.stop();
        if (!foreign) QSKIP("not root: another user's instance cannot be started here");
    }

    void programWithOneOtherInstanceShowsWarning() {
        if (global::FindDublicateProcess(scanAs(kName)).count != 0)
            QSKIP("an instance of the program already runs on this machine");
        testsupport::TempDir dir;
        const std::string sleeper = copyAs(dir, CORVANE_SLEEPER, kName);
        Child one(sleeper);
        QTRY_VERIFY(running(one.pid(), kName));
        testsupport::TempDir config;
        const std::vector<std::pair<std::string, std::string>> env{{"XDG_CONFIG_HOME", config.path()},
                                                                   {"QT_QPA_PLATFORM", "offscreen"}};
        Child program(CORVANE_APP_BINARY, std::nullopt, env);
        // The warning window loads the settings but never touches the data file.
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::FileExists(config.file("corvane-2fa-desktop/settings.cfg")), 20000);
        QCOMPARE(program.poll(), -1);
        QVERIFY(!testsupport::FileExists(config.file("corvane-2fa-desktop/data.cfg")));

        // With the warning window and the sleeper running, a third start ends at once with 1.
        Child third(CORVANE_APP_BINARY, std::nullopt, env);
        QTRY_VERIFY_WITH_TIMEOUT(third.poll() != -1, 20000);
        QCOMPARE(third.poll(), 1);
    }

    void warningWindowContent() {
        apptest::Harness h;
        i18n::SetLanguage(i18n::Language::ru);
        int exitCode = -1;
        h.service->exitProcess = [&](int code) { exitCode = code; };
        QVERIFY(!h.service->New(true).has_value());
        QCOMPARE(h.window()->size(), QSize(280, 160));
        QCOMPARE(h.window()->maximumSize(), QSize(280, 160));
        QCOMPARE(h.page()->objectName(), QStringLiteral("alertPage"));
        QVERIFY(!testsupport::FileExists(h.machine.dataFile()));
        QCOMPARE(h.find("alertForm")->geometry(), QRect(0, 0, 250, 100));
        auto* close = h.find<QPushButton>("closeButton");
        QCOMPARE(close->text(), apptest::u8("Закрыть"));
        QCOMPARE(close->property("importance").toString(), QStringLiteral("danger"));
        const auto labels = h.find("alertForm")->findChildren<QLabel*>();
        QStringList texts;
        for (auto* l : labels) texts << l->text();
        QVERIFY(texts.contains(apptest::u8("Внимание!")));
        QVERIFY(texts.contains(apptest::u8("Вами уже было запущено данное приложение.")));
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(exitCode, 0);
    }
};

QTEST_MAIN(InstanceTest)
#include "instance_test.moc"
