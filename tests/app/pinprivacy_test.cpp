// PIN fields keep their text from the desktop: input-method queries get "disabled, no text"
// whatever the eye button did, and the accessible object and its text events carry mask
// characters only, while other fields are left as they are.
#include <QtTest>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAction>
#include <QInputMethodQueryEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/kit/entries.h"
#include "app/kit/pinprivacy.h"

namespace {

const QString kPin = QStringLiteral("135790");

// Every accessibility event as the platform's bridge would get it: the texts it carries.
struct Heard {
    QObject* object = nullptr;
    QAccessible::Event type = QAccessible::InvalidEvent;
    QString text;
};
std::vector<Heard> g_heard;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void record(QAccessibleEvent* event) {
    Heard heard{event->object(), event->type(), {}};
    switch (event->type()) {
        case QAccessible::TextInserted:
            heard.text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            heard.text = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated: {
            auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            heard.text = update->textRemoved() + update->textInserted();
            break;
        }
        case QAccessible::ValueChanged:
            heard.text = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
            break;
        default:
            break;
    }
    g_heard.push_back(heard);
}

bool holdsPinCharacter(const QString& text) {
    return std::any_of(kPin.begin(), kPin.end(), [&](QChar c) { return text.contains(c); });
}

void clickEye(app::FormEntry* field) {
    auto* eye = field->findChild<QAction*>(QStringLiteral("passwordToggle"));
    QVERIFY(eye != nullptr);
    eye->trigger();
}

}  // namespace

class PinPrivacyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Before the first PIN field: the guard chains to the handler it finds.
        QAccessible::installUpdateHandler(&record);
    }

    void init() {
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        m_pin = new app::FormEntry(true, m_window.get());
        m_plain = new QLineEdit(m_window.get());
        layout->addWidget(m_pin);
        layout->addWidget(m_plain);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        g_heard.clear();
    }
    void cleanup() { m_window.reset(); }

    void inputMethodGetsNothingWhateverTheEye() {
        m_pin->setFocus();
        QTest::keyClicks(m_pin, kPin);
        QCOMPARE(m_pin->value(), kPin);
        // The line edit underneath (its buffers, its undo steps, its events) only ever had masks.
        QCOMPARE(m_pin->text(), QString(kPin.size(), QChar(0x2022)));
        for (const char* step : {"hidden", "shown by the eye", "hidden again"}) {
            if (QByteArray(step) != "hidden") clickEye(m_pin);
            QInputMethodQueryEvent query(Qt::ImQueryAll);
            QCoreApplication::sendEvent(m_pin, &query);
            QVERIFY2(!query.value(Qt::ImEnabled).toBool(), step);
            for (auto kind :
                 {Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor})
                QVERIFY2(query.value(kind).toString().isEmpty(), step);
            QCOMPARE(query.value(Qt::ImCursorPosition).toInt(), 0);
            const auto hints = Qt::InputMethodHints(query.value(Qt::ImHints).toInt());
            QVERIFY2(hints.testFlags(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText), step);
            QVERIFY2(!m_pin->testAttribute(Qt::WA_InputMethodEnabled), step);
            // What the platform's input context asks goes the same way.
            QVERIFY2(!QGuiApplication::inputMethod()->queryFocusObject(Qt::ImEnabled, {}).toBool(), step);
            QVERIFY2(QGuiApplication::inputMethod()->queryFocusObject(Qt::ImSurroundingText, {}).toString().isEmpty(),
                     step);
        }
        // An ordinary field keeps its input method.
        m_plain->setFocus();
        m_plain->setText(QStringLiteral("note"));
        QVERIFY(QGuiApplication::inputMethod()->queryFocusObject(Qt::ImEnabled, {}).toBool());
        QCOMPARE(QGuiApplication::inputMethod()->queryFocusObject(Qt::ImSurroundingText, {}).toString(),
                 QStringLiteral("note"));
    }

    void accessibleObjectIsAMaskedPasswordField() {
        m_pin->setText(kPin);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(m_pin);
        QVERIFY(iface != nullptr);
        for (const char* step : {"hidden", "shown by the eye"}) {
            if (QByteArray(step) != "hidden") clickEye(m_pin);
            QCOMPARE(iface->role(), QAccessible::EditableText);
            QVERIFY2(iface->state().passwordEdit, step);
            QVERIFY2(iface->state().editable, step);
            QVERIFY2(!holdsPinCharacter(iface->text(QAccessible::Value)), step);
            QAccessibleTextInterface* text = iface->textInterface();
            QVERIFY(text != nullptr);
            QCOMPARE(text->characterCount(), kPin.size());
            const QString all = text->text(0, text->characterCount());
            QCOMPARE(all.size(), kPin.size());
            QVERIFY2(!holdsPinCharacter(all), step);
            int start = 0;
            int end = 0;
            QVERIFY2(!holdsPinCharacter(text->textAtOffset(2, QAccessible::LineBoundary, &start, &end)), step);
        }
    }

    // The events a line edit sends while a PIN is typed, removed, selected over and replaced
    // leave with mask characters, positions and lengths kept: a screen reader hears that
    // something changed, never which character. Other fields' events pass unchanged. (The
    // events reach the update handler only while an assistive technology listens; the
    // end-to-end check on the accessibility bus sees the line edit's own.)
    void textEventsCarryMasksOnly() {
        // The guard's handler, in front of the recorder.
        const QAccessible::UpdateHandler guard = QAccessible::installUpdateHandler(&record);
        QAccessible::installUpdateHandler(guard);
        QVERIFY(guard != nullptr && guard != &record);

        const QString removed = QStringLiteral("35");
        for (QLineEdit* field : {static_cast<QLineEdit*>(m_pin), m_plain}) {
            const bool pin = field == m_pin;
            g_heard.clear();
            QAccessibleTextInsertEvent insert(field, 3, QStringLiteral("9"));
            QAccessibleTextRemoveEvent remove(field, 1, removed);
            QAccessibleTextUpdateEvent update(field, 0, kPin, QStringLiteral("7"));
            QAccessibleValueChangeEvent value(field, kPin);
            QAccessibleTextCursorEvent caret(field, 4);
            for (QAccessibleEvent* event :
                 std::initializer_list<QAccessibleEvent*>{&insert, &remove, &update, &value, &caret})
                guard(event);
            QCOMPARE(g_heard.size(), size_t(5));
            const QStringList texts = {g_heard[0].text, g_heard[1].text, g_heard[2].text, g_heard[3].text};
            if (pin) {
                for (const QString& text : texts) QVERIFY2(!holdsPinCharacter(text), qPrintable(text));
                QCOMPARE(texts[0].size(), 1);
                QCOMPARE(texts[1].size(), removed.size());
                QCOMPARE(texts[2].size(), kPin.size() + 1);
                QCOMPARE(texts[3].size(), kPin.size());
            } else {
                QCOMPARE(texts, QStringList({QStringLiteral("9"), removed, kPin + QStringLiteral("7"), kPin}));
            }
            QCOMPARE(g_heard[4].type, QAccessible::TextCaretMoved);
            for (const Heard& heard : g_heard) QCOMPARE(heard.object, static_cast<QObject*>(field));
        }
    }

private:
    std::unique_ptr<QWidget> m_window;
    app::FormEntry* m_pin = nullptr;
    QLineEdit* m_plain = nullptr;
};

QTEST_MAIN(PinPrivacyTest)
#include "pinprivacy_test.moc"
