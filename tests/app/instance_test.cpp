// The single-instance rule: the lock slots in the runtime folder, the process scan they fall back
// to, real processes and a made-up process table.
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "global/findprocess.h"
#include "global/instanceslots.h"
#include "harness.h"

namespace {

// Environment changes for a child: a value sets the variable, nothing removes it.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A child process started from a copy of the sleeper (or the program) under a chosen file name;
// what it prints on its standard output can be read.
class Child {
public:
    explicit Child(const std::string& exe, const Env& env = {}, std::optional<uid_t> uid = std::nullopt,
                   std::vector<std::string> args = {}) {
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            for (const auto& [k, v] : env) {
                if (v)
                    ::setenv(k.c_str(), v->c_str(), 1);
                else
                    ::unsetenv(k.c_str());
            }
            if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(98);
            ::execv(exe.c_str(), argv.data());
            ::_exit(99);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~Child() {
        stop();
        if (m_out >= 0) ::close(m_out);
    }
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
    // The first line the child printed (without its line break); empty when it ended or stayed
    // silent for 20 s.
    std::string line() {
        std::string text;
        char c = 0;
        pollfd p{m_out, POLLIN, 0};
        while (::poll(&p, 1, 20000) == 1 && ::read(m_out, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }
    // SIGKILL; the ended process stays a zombie until `stop`.
    void kill() const { ::kill(m_pid, SIGKILL); }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = -1;
};

// Ends a process that is not our child when the test leaves.
struct HelperGuard {
    pid_t pid;
    explicit HelperGuard(pid_t id) : pid(id) {}
    HelperGuard(const HelperGuard&) = delete;
    HelperGuard& operator=(const HelperGuard&) = delete;
    ~HelperGuard() { ::kill(pid, SIGKILL); }
};

std::string copyAs(const testsupport::TempDir& dir, const char* source, const std::string& name) {
    const std::string target = dir.file(name);
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
}

// A user's runtime folder: ours and 0700.
struct RuntimeDir {
    testsupport::TempDir dir;
    RuntimeDir() { ::chmod(dir.path().c_str(), 0700); }
    [[nodiscard]] const std::string& path() const { return dir.path(); }
};

bool zombie(pid_t pid) {
    return testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z ") != std::string::npos;
}

global::ProcessScan scanAs(const std::string& fileName) {
    global::ProcessScan scan;
    scan.ownExe = "/opt/elsewhere/" + fileName;
    return scan;
}

// The check as the program makes it, with the lock slots in `runtimeDir` ("": none, so the scan).
global::OtherInstances check(const std::string& runtimeDir, const std::string& fileName) {
    return global::FindOtherInstances({runtimeDir, scanAs(fileName)});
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
constexpr uid_t kNobody = 65534;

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
        RuntimeDir runtime;
        for (const std::string& dir : {runtime.path(), std::string()}) {
            const auto found = global::FindOtherInstances({dir, {}});
            QCOMPARE(found.count, 0);
            QVERIFY(!found.found);
            QCOMPARE(found.scanned, dir.empty());
            QCOMPARE(found.slot.held(), !dir.empty());
        }
    }

    // The slots in one process: every claim opens the lock file anew, and the kernel keeps
    // the locks of separate opens apart, as it does for separate processes.
    void slotsCountUpToTwo() {
        RuntimeDir runtime;
        auto first = global::ClaimInstanceSlot(runtime.path(), kName);
        QVERIFY(first && first->slot.held());
        QCOMPARE(first->others, 0);
        auto second = global::ClaimInstanceSlot(runtime.path(), kName);
        QVERIFY(second && second->slot.held());
        QCOMPARE(second->others, 1);
        auto third = global::ClaimInstanceSlot(runtime.path(), kName);
        QVERIFY(third);
        QCOMPARE(third->others, 2);
        QVERIFY(!third->slot.held());  // a third start takes nothing
        // A copy under another file name has slots of its own.
        auto renamed = global::ClaimInstanceSlot(runtime.path(), "corvane-2fa-other");
        QVERIFY(renamed && renamed->slot.held());
        QCOMPARE(renamed->others, 0);
        // The window ends: the next start runs, though the warning window is still open.
        first.reset();
        auto next = global::ClaimInstanceSlot(runtime.path(), kName);
        QVERIFY(next && next->slot.held());
        QCOMPARE(next->others, 0);

        // The files are empty, 0600, and stay after their holders end.
        for (const std::string& name : {global::RunningLockName(kName), global::WarningLockName(kName)}) {
            struct stat st {};
            QCOMPARE(::lstat(runtime.dir.file(name).c_str(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(st.st_mode & 07777, 0600U);
            QCOMPARE(st.st_size, off_t{0});
        }
        QCOMPARE(global::RunningLockName(kName), kName + ".running.lock");
        QCOMPARE(global::WarningLockName(kName), kName + ".warning.lock");
    }

    // A runtime folder that cannot be trusted with the locks, or a lock file that is not a plain
    // file of ours: the check scans the processes instead, and follows no link and opens no fifo.
    void unusableRuntimeFolderFallsBackToScan_data() {
        QTest::addColumn<QString>("setup");
        for (const char* row : {"missing", "relative", "empty", "mode 0755", "mode 0701", "a file", "another user's",
                                "lock file is a link", "lock file is a fifo", "lock file is a folder"})
            QTest::newRow(row) << QString::fromUtf8(row);
    }

    void unusableRuntimeFolderFallsBackToScan() {
        QFETCH(QString, setup);
        RuntimeDir runtime;
        testsupport::TempDir elsewhere;
        std::string dir = runtime.path();
        const std::string lock = runtime.dir.file(global::RunningLockName(kName));
        if (setup == QStringLiteral("missing")) {
            dir = runtime.dir.file("gone");
        } else if (setup == QStringLiteral("relative")) {
            dir = "run/user";
        } else if (setup == QStringLiteral("empty")) {
            dir.clear();
        } else if (setup == QStringLiteral("mode 0755")) {
            ::chmod(dir.c_str(), 0755);
        } else if (setup == QStringLiteral("mode 0701")) {
            ::chmod(dir.c_str(), 0701);
        } else if (setup == QStringLiteral("a file")) {
            dir = runtime.dir.file("file");
            testsupport::WriteFile(dir, "");
        } else if (setup == QStringLiteral("another user's")) {
            if (::geteuid() != 0) QSKIP("only root can give a folder to another user");
            QCOMPARE(::chown(dir.c_str(), kNobody, kNobody), 0);
        } else if (setup == QStringLiteral("lock file is a link")) {
            QCOMPARE(::symlink(elsewhere.file("target").c_str(), lock.c_str()), 0);
        } else if (setup == QStringLiteral("lock file is a fifo")) {
            QCOMPARE(::mkfifo(lock.c_str(), 0600), 0);
        } else {
            QCOMPARE(::mkdir(lock.c_str(), 0700), 0);
        }
        QVERIFY(!global::ClaimInstanceSlot(dir, kName));
        const auto found = check(dir, kName);
        QVERIFY(found.scanned);
        QVERIFY(!found.slot.held());
        QVERIFY(!testsupport::FileExists(elsewhere.file("target")));
    }

    // Real instances in the slots: counted by file name, released by the kernel however they end.
    void slotsOfRealProcesses() {
        testsupport::TempDir bin;
        ::chmod(bin.path().c_str(), 0755);
        const std::string same = copyAs(bin, CORVANE_SLEEPER, kName);
        const std::string other = copyAs(bin, CORVANE_SLEEPER, "corvane-2fa-other");
        RuntimeDir runtime;
        const Env env{{"XDG_RUNTIME_DIR", runtime.path()}};

        Child a(same, env);
        QCOMPARE(a.line(), std::string("0 slot"));
        Child renamed(other, env);
        QCOMPARE(renamed.line(), std::string("0 slot"));
        std::optional<Child> foreign;
        std::optional<testsupport::TempDir> foreignRuntime;
        if (::geteuid() == 0) {
            // Another user's instance holds the slots of that user's runtime folder.
            foreignRuntime.emplace();
            ::chown(foreignRuntime->path().c_str(), kNobody, kNobody);
            foreign.emplace(same, Env{{"XDG_RUNTIME_DIR", foreignRuntime->path()}}, kNobody);
            QCOMPARE(foreign->line(), std::string("0 slot"));
        }
        Child b(same, env);
        QCOMPARE(b.line(), std::string("1 slot"));
        Child c(same, env);
        QCOMPARE(c.line(), std::string());
        QTRY_COMPARE(c.poll(), 1);  // a third start ends at once
        QCOMPARE(check(runtime.path(), kName).count, 2);

        // Killed, not yet reaped: a zombie holds nothing. The check takes its "warning" slot.
        b.kill();
        QTRY_VERIFY(zombie(b.pid()));
        {
            const auto found = check(runtime.path(), kName);
            QCOMPARE(found.count, 1);
            QVERIFY(found.slot.held() && !found.scanned);
        }
        // Killed and gone: its "running" slot is free for the next start.
        a.stop();
        QCOMPARE(check(runtime.path(), kName).count, 0);

        // A helper the instance started and left behind holds no slot of its parent's.
        std::optional<Child> parent;
        parent.emplace(same, env, std::nullopt, std::vector<std::string>{"/bin/sleep", "60"});
        const std::string report = parent->line();
        QVERIFY2(report.rfind("0 slot ", 0) == 0, report.c_str());
        const HelperGuard helper{std::stoi(report.substr(7))};
        parent.reset();
        QCOMPARE(check(runtime.path(), kName).count, 0);
        if (!foreign) QSKIP("not root: another user's instance cannot be started here");
    }

    // Two starts at the same moment: one runs, the other shows the warning; never both warnings.
    void racingStartsRunExactlyOne() {
        testsupport::TempDir bin;
        const std::string same = copyAs(bin, CORVANE_SLEEPER, kName);
        RuntimeDir runtime;
        const Env env{{"XDG_RUNTIME_DIR", runtime.path()}};
        for (int i = 0; i < 20; ++i) {
            Child a(same, env);
            Child b(same, env);
            std::vector<std::string> seen{a.line(), b.line()};
            std::sort(seen.begin(), seen.end());
            QCOMPARE(seen, (std::vector<std::string>{"0 slot", "1 slot"}));
        }
    }

    // The fall-back: real processes counted by the scan, zombies and renamed copies not. The
    // instances are not dumpable, as the program is: the scan reads nothing that needs more.
    void scanOfRealProcesses() {
        testsupport::TempDir bin;
        ::chmod(bin.path().c_str(), 0755);
        // A name of this run's own, longer than "comm" holds as the program's is: a program or
        // test running on the machine meanwhile cannot change the count.
        const std::string name = "corvane-2fa-scan-" + std::to_string(::getpid());
        const std::string same = copyAs(bin, CORVANE_SLEEPER, name);
        const std::string other = copyAs(bin, CORVANE_SLEEPER, "corvane-2fa-other");
        const Env env{{"XDG_RUNTIME_DIR", std::nullopt}};
        QCOMPARE(check("", name).count, 0);

        Child a(same, env);
        QCOMPARE(a.line(), std::string("0 scan"));
        Child b(other, env);
        QVERIFY(!b.line().empty());
        auto found = check("", name);
        QVERIFY(found.found && found.scanned);
        QCOMPARE(found.count, 1);

        std::optional<Child> foreign;
        if (::geteuid() == 0) {
            // Another user's instance does not count, and that user's own scan, without root's
            // rights, finds it although it is not dumpable.
            foreign.emplace(same, env, kNobody);
            QCOMPARE(foreign->line(), std::string("0 scan"));
            QCOMPARE(check("", name).count, 1);
            Child second(same, env, kNobody);
            QCOMPARE(second.line(), std::string("1 scan"));
        }

        Child c(same, env);
        QVERIFY(!c.line().empty());
        QCOMPARE(check("", name).count, 2);

        // Killed but not reaped yet: a zombie is no running instance.
        c.kill();
        QTRY_VERIFY(zombie(c.pid()));
        QCOMPARE(check("", name).count, 1);
        c.stop();
        if (!foreign) QSKIP("not root: another user's instance cannot be started here");
    }

    // The program itself: the warning window beside one instance, the exit beside two, with the
    // slots and with the scan.
    void programWithOneOtherInstanceShowsWarning_data() {
        QTest::addColumn<bool>("useSlots");
        QTest::newRow("lock slots") << true;
        QTest::newRow("process scan") << false;
    }

    void programWithOneOtherInstanceShowsWarning() {
        QFETCH(bool, useSlots);
        if (!useSlots && check("", kName).count != 0) QSKIP("an instance of the program already runs on this machine");
        testsupport::TempDir bin;
        const std::string sleeper = copyAs(bin, CORVANE_SLEEPER, kName);
        RuntimeDir runtime;
        const std::optional<std::string> runtimeDir = useSlots ? std::optional(runtime.path()) : std::nullopt;
        Child one(sleeper, {{"XDG_RUNTIME_DIR", runtimeDir}});
        QCOMPARE(one.line(), useSlots ? std::string("0 slot") : std::string("0 scan"));
        testsupport::TempDir config;
        const Env env{
            {"XDG_CONFIG_HOME", config.path()}, {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtimeDir}};
        Child program(CORVANE_APP_BINARY, env);
        // The warning window loads the settings but never touches the data file.
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::FileExists(config.file("corvane-2fa-desktop/settings.cfg")), 20000);
        QCOMPARE(program.poll(), -1);
        QVERIFY(!testsupport::FileExists(config.file("corvane-2fa-desktop/data.cfg")));

        // With the warning window and the sleeper running, a third start ends at once with 1.
        Child third(CORVANE_APP_BINARY, env);
        QTRY_VERIFY_WITH_TIMEOUT(third.poll() != -1, 20000);
        QCOMPARE(third.poll(), 1);
    }

    // Two programs started together: exactly one opens its window (and so its data file), the
    // other the warning window; a third start then ends with 1.
    void racingProgramsRunExactlyOne() {
        RuntimeDir runtime;
        for (int i = 0; i < 3; ++i) {
            testsupport::TempDir configA;
            testsupport::TempDir configB;
            auto env = [&](const testsupport::TempDir& config) {
                return Env{{"XDG_CONFIG_HOME", config.path()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"XDG_RUNTIME_DIR", runtime.path()}};
            };
            Child a(CORVANE_APP_BINARY, env(configA));
            Child b(CORVANE_APP_BINARY, env(configB));
            const std::string dataA = configA.file("corvane-2fa-desktop/data.cfg");
            const std::string dataB = configB.file("corvane-2fa-desktop/data.cfg");
            // Both have made their check once they load the settings; one goes on to its data file.
            QTRY_VERIFY_WITH_TIMEOUT(testsupport::FileExists(configA.file("corvane-2fa-desktop/settings.cfg")) &&
                                         testsupport::FileExists(configB.file("corvane-2fa-desktop/settings.cfg")) &&
                                         (testsupport::FileExists(dataA) || testsupport::FileExists(dataB)),
                                     20000);
            Child third(CORVANE_APP_BINARY, env(configA));
            QTRY_VERIFY_WITH_TIMEOUT(third.poll() != -1, 20000);
            QCOMPARE(third.poll(), 1);
            QVERIFY(testsupport::FileExists(dataA) != testsupport::FileExists(dataB));
            QCOMPARE(a.poll(), -1);
            QCOMPARE(b.poll(), -1);
        }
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
