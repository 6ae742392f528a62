// Asked to end by a signal (a log-out, Ctrl+C, a closed terminal), the program ends its event
// loop as a normal quit does, so a copied code leaves the clipboard; the handlers it replaced
// come back when the watcher goes.
#include <QtTest>
#include <QClipboard>

#include <csignal>

#include "app/kit/clipboard.h"
#include "app/kit/quitsignals.h"

namespace {

void (*handlerOf(int signal))(int) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

void ignoreHandler(int) {}

}  // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void signalEndsTheLoopAndTheCopyLeavesTheClipboard_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalEndsTheLoopAndTheCopyLeavesTheClipboard() {
        QFETCH(int, signal);
        std::signal(signal, ignoreHandler);
        {
            app::QuitSignals watcher;
            QVERIFY(watcher.active());
            app::SecretClipboard::forApplication().copy(QStringLiteral("287082"));
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("287082"));
            QTimer::singleShot(0, [signal] { std::raise(signal); });
            // Should the signal be lost, the loop still ends, with a status that fails the test.
            QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
            QCOMPARE(QCoreApplication::exec(), 0);
            QCOMPARE(watcher.received(), signal);
            QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        }
        QVERIFY(handlerOf(signal) == &ignoreHandler);
        std::signal(signal, SIG_DFL);
    }

    // Work under way may hold the end back: the loop ends when it says so, not at the signal.
    void aHookDecidesWhenTheLoopEnds() {
        std::signal(SIGTERM, ignoreHandler);
        {
            app::QuitSignals watcher;
            QVERIFY(watcher.active());
            bool asked = false;
            bool ended = false;
            watcher.beforeQuit = [&](std::function<void()> quit) {
                asked = true;
                QTimer::singleShot(30, [&ended, quit = std::move(quit)] {
                    ended = true;
                    quit();
                });
            };
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
            QCOMPARE(QCoreApplication::exec(), 0);
            QVERIFY(asked);
            QVERIFY(ended);
            QCOMPARE(watcher.received(), SIGTERM);
        }
        std::signal(SIGTERM, SIG_DFL);
    }

    void onlyOneWatcherAtATime() {
        app::QuitSignals first;
        app::QuitSignals second;
        QVERIFY(first.active());
        QVERIFY(!second.active());
    }
};

QTEST_MAIN(QuitSignalsTest)
#include "quitsignals_test.moc"
