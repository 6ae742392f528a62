// Copied codes: marked as secret for clipboard managers, taken off the clipboard after a while
// and when the application quits, and never at the expense of anything copied later.
#include <QtTest>
#include <QClipboard>
#include <QMimeData>

#include "app/kit/clipboard.h"

using namespace std::chrono_literals;
using app::SecretClipboard;

namespace {

constexpr auto kShort = 40ms;
const QString kHint = QStringLiteral("x-kde-passwordManagerHint");
const QString kCopyqHidden = QStringLiteral("application/x-copyq-hidden");

QClipboard* board() { return QGuiApplication::clipboard(); }

QString text() { return board()->text(); }

// What another program might put on the clipboard after our copy.
enum class Newer { otherText, sameDigitsWithoutHint, otherSecret, image };

void putNewer(Newer kind) {
    auto* data = new QMimeData;
    switch (kind) {
        case Newer::otherText:
            data->setText(QStringLiteral("a note"));
            break;
        case Newer::sameDigitsWithoutHint:
            data->setText(QStringLiteral("287082"));
            break;
        case Newer::otherSecret:
            data->setText(QStringLiteral("hunter2"));
            data->setData(kHint, "secret");
            break;
        case Newer::image:
            data->setImageData(QImage(4, 4, QImage::Format_RGB32));
            break;
    }
    board()->setMimeData(data);
}

}  // namespace

class ClipboardTest : public QObject {
    Q_OBJECT

private slots:
    void init() { board()->clear(); }

    void copyIsMarkedSecretAndClearedAfterTheInterval() {
        SecretClipboard clipboard(kShort);
        clipboard.copy(QStringLiteral("287082"));
        const QMimeData* data = board()->mimeData();
        QVERIFY(data != nullptr);
        QCOMPARE(data->text(), QStringLiteral("287082"));
        QCOMPARE(data->data(kHint), QByteArray("secret"));
        QCOMPARE(data->data(kCopyqHidden), QByteArray("1"));
        QTRY_COMPARE_WITH_TIMEOUT(text(), QString(), 2000);
        const QMimeData* after = board()->mimeData();
        QVERIFY(after == nullptr || !after->hasFormat(kHint));
    }

    void aSecondCopyRestartsTheInterval() {
        SecretClipboard clipboard(200ms);
        clipboard.copy(QStringLiteral("111111"));
        QTest::qWait(150);
        clipboard.copy(QStringLiteral("222222"));
        QTest::qWait(100);  // past the first copy's deadline, short of the second's
        QCOMPARE(text(), QStringLiteral("222222"));
        QTRY_COMPARE_WITH_TIMEOUT(text(), QString(), 2000);
    }

    void newerContentIsNeverCleared_data() {
        QTest::addColumn<Newer>("newer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("other text") << Newer::otherText << QStringLiteral("a note");
        QTest::newRow("same digits, not marked") << Newer::sameDigitsWithoutHint << QStringLiteral("287082");
        QTest::newRow("another program's secret") << Newer::otherSecret << QStringLiteral("hunter2");
        QTest::newRow("an image") << Newer::image << QString();
    }
    void newerContentIsNeverCleared() {
        QFETCH(Newer, newer);
        QFETCH(QString, expected);
        auto check = [&] {
            QCOMPARE(text(), expected);
            if (newer == Newer::image) QVERIFY(board()->mimeData()->hasImage());
        };
        {
            SecretClipboard clipboard(kShort);
            clipboard.copy(QStringLiteral("287082"));
            putNewer(newer);
            QTest::qWait(static_cast<int>(kShort.count()) * 4);  // the timer has fired
            check();
            clipboard.clearIfOurs();
            check();
        }  // and the destructor
        check();

        // At exit too.
        SecretClipboard::forApplication().copy(QStringLiteral("287082"));
        putNewer(newer);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        check();
    }

    void clearedWhenTheApplicationQuits() {
        // The application's own instance waits 30 seconds; quitting does not wait for it.
        SecretClipboard::forApplication().copy(QStringLiteral("287082"));
        QCOMPARE(&SecretClipboard::forApplication(), &SecretClipboard::forApplication());
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QCOMPARE(text(), QString());
    }

    // Cleared means overwritten with empty text: a released selection is what a desktop's
    // clipboard keeper restores from its saved copy.
    void clearOverwritesWithEmptyText() {
        SecretClipboard clipboard(kShort);
        clipboard.copy(QStringLiteral("287082"));
        QTRY_COMPARE_WITH_TIMEOUT(text(), QString(), 2000);
        const QMimeData* after = board()->mimeData();
        QVERIFY(after != nullptr);
        QVERIFY2(after->hasText(), "the clipboard offers (empty) text");
        QVERIFY(!after->hasFormat(kHint));
    }

    // Where a new selection needs fresh input (Wayland), a clear that falls before any input
    // since the copy, or while the window is not active, waits for both, and says so meanwhile.
    void clearWaitsForFreshInputAndFocus() {
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        SecretClipboard clipboard(kShort);
        clipboard.setNeedsFreshInput(true);
        QSignalSpy pending(&clipboard, &SecretClipboard::pendingChanged);

        clipboard.copy(QStringLiteral("287082"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.pending(), 2000);
        QCOMPARE(pending.count(), 1);
        QCOMPARE(text(), QStringLiteral("287082"));

        // Input with the focus: the clear goes through.
        QTest::keyClick(&window, Qt::Key_Shift);
        QTRY_COMPARE_WITH_TIMEOUT(text(), QString(), 2000);
        QVERIFY(!clipboard.pending());
        QCOMPARE(pending.count(), 2);

        // A copy followed by input is cleared on time.
        clipboard.copy(QStringLiteral("111111"));
        QTest::mouseClick(&window, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(text(), QString(), 2000);
        QCOMPARE(pending.count(), 2);
    }

    // The pointer entering the window is input with a serial: the window itself is told, or,
    // where the pointer came over Qt's own title bar, only its top-level widget. Moving between
    // the window's widgets is not.
    void pointerEnteringTheWindowCountsAsInput_data() {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("clears");
        QTest::newRow("the window") << QStringLiteral("window") << true;
        QTest::newRow("its top-level widget") << QStringLiteral("top") << true;
        QTest::newRow("a widget inside") << QStringLiteral("child") << false;
    }
    void pointerEnteringTheWindowCountsAsInput() {
        QFETCH(QString, entered);
        QFETCH(bool, clears);
        QWidget window;
        auto* child = new QWidget(&window);
        child->setGeometry(10, 10, 50, 50);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        SecretClipboard clipboard(kShort);
        clipboard.setNeedsFreshInput(true);
        QSignalSpy waits(&clipboard, &SecretClipboard::waitChanged);
        clipboard.copy(QStringLiteral("287082"));
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.pending(), 2000);
        // The window has the focus: the clear waits for input, not for the focus.
        QVERIFY(!clipboard.waitsForFocus());
        QCOMPARE(waits.count(), 1);
        QObject* target = &window;
        if (entered == QLatin1String("window")) target = window.windowHandle();
        if (entered == QLatin1String("child")) target = child;
        QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), window.mapToGlobal(QPointF(20, 20)));
        QCoreApplication::sendEvent(target, &enter);
        if (clears) {
            QTRY_COMPARE_WITH_TIMEOUT(text(), QString(), 2000);
            QVERIFY(!clipboard.pending());
        } else {
            QTest::qWait(50);
            QCOMPARE(text(), QStringLiteral("287082"));
            QVERIFY(clipboard.pending());
            clipboard.clearIfOurs();
        }
    }

    void clearedWhenDestroyed() {
        {
            SecretClipboard clipboard(1h);
            clipboard.copy(QStringLiteral("287082"));
            QCOMPARE(text(), QStringLiteral("287082"));
        }
        QCOMPARE(text(), QString());
    }
};

QTEST_MAIN(ClipboardTest)
#include "clipboard_test.moc"
