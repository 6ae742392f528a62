// A start that cannot go on shows why in a small window, in the language saved in the settings,
// besides the line on the standard error stream: a user who started the program from a menu
// sees no terminal.
#include <QtTest>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/kit/startfailure.h"
#include "harness.h"

namespace {

// What the window showed; it is closed with its button as soon as it is found.
struct Seen {
    bool shown = false;
    QString title, heading, message, text, close;
    QSize size;
};

Seen showAndClose(const global::Error& error) {
    Seen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QLatin1String("startFailure") || !w->isVisible()) continue;
            seen.shown = true;
            seen.title = w->windowTitle();
            seen.size = w->size();
            seen.heading = w->findChild<QLabel*>(QStringLiteral("startFailureHeading"))->text();
            seen.message = w->findChild<QLabel*>(QStringLiteral("startFailureMessage"))->text();
            seen.text = w->findChild<QPlainTextEdit*>(QStringLiteral("startFailureText"))->toPlainText();
            auto* close = w->findChild<QPushButton*>(QStringLiteral("startFailureClose"));
            seen.close = close->text();
            poll.stop();
            close->click();
            return;
        }
    });
    poll.start();
    if (!app::ShowStartFailure(error)) seen.shown = false;
    return seen;
}

}  // namespace

class StartFailureTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { i18n::SetLanguage(i18n::Language::ru); }

    // The start fails at the data file (here a link to nothing); the window speaks the language
    // the settings file names, or Russian when it names none.
    void theWindowShowsTheErrorInTheSavedLanguage_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("close");
        QTest::newRow("English saved") << QStringLiteral(R"({"language":"en"})") << QStringLiteral("Error")
                                       << QStringLiteral("Failed to retrieve data") << QStringLiteral("Close");
        QTest::newRow("nothing saved") << QString() << apptest::u8("Ошибка")
                                       << apptest::u8("Не удалось получить данные") << apptest::u8("Закрыть");
    }
    void theWindowShowsTheErrorInTheSavedLanguage() {
        QFETCH(QString, settings);
        QFETCH(QString, heading);
        QFETCH(QString, message);
        QFETCH(QString, close);
        apptest::Harness h;
        std::filesystem::create_directories(h.machine.appFolder());
        if (!settings.isEmpty()) testsupport::WriteFile(h.machine.settingsFile(), settings.toStdString());
        QVERIFY(::symlink(h.machine.dir.file("gone.cfg").c_str(), h.machine.dataFile().c_str()) == 0);
        const auto error = h.service->New(false);
        QVERIFY(error.has_value());

        const Seen seen = showAndClose(*error);
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("Corvane 2FA Desktop"));
        QCOMPARE(seen.heading, heading);
        QCOMPARE(seen.message, message);
        QCOMPARE(seen.close, close);
        QCOMPARE(seen.text, QString::fromStdString(error->message()));
        QVERIFY2(seen.text.contains(QStringLiteral("is a link to a file that does not exist")), qPrintable(seen.text));
        QVERIFY(seen.size.width() <= 320 && seen.size.height() <= 240);
    }
};

QTEST_MAIN(StartFailureTest)
#include "startfailure_test.moc"
