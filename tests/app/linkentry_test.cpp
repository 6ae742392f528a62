// The activation link's field: the text in secret storage, the document showing it with every
// key value masked, its own editing, and nothing of the link on the accessibility side.
#include <QtTest>
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include "app/kit/linkentry.h"
#include "i18n/i18n.h"

namespace {

// A made-up key value that the masking must hide: editing checks after each step that the shown
// document never contains it.
const QString kKey = QStringLiteral("JBSWY3DPEHPK3PXP");
const QString kLink =
    QStringLiteral("mavticket://3f2a9c1e?address=https://auth.example.org&key=") + kKey + QStringLiteral("&pinLen=6");
// What the field should show for kLink: the same 83 characters, with each of the 16 key characters
// replaced by one bullet, so its length matches the real text.
const QString kShownLink = QStringLiteral("mavticket://3f2a9c1e?address=https://auth.example.org&key=") +
                           QString(kKey.size(), QChar(0x2022)) + QStringLiteral("&pinLen=6");

// Builds the expected mask for a key value of n characters, one bullet per character; for example,
// bullets(4) stands for "ABCD".
QString bullets(qsizetype n) { return QString(n, QChar(0x2022)); }

// Reads the real text back out of secret storage by decoding its bytes as UTF-8, so the cases can
// compare it with a QString; the size passed is the byte count, not the character count.
QString real(const app::LinkEntry* entry) {
    const global::SecretString text = entry->text();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Every accessibility event as the platform's bridge would get it: the texts it carries.
QStringList g_heard;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Adds one entry per text or value event, so a case can count events as well as inspect them. An
// update's removed and inserted texts join into a single entry. Events of other types leave
// g_heard unchanged.
void record(QAccessibleEvent* event) {
    switch (event->type()) {
        case QAccessible::TextInserted:
            g_heard << static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            g_heard << static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated: {
            auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            g_heard << update->textRemoved() + update->textInserted();
            break;
        }
        case QAccessible::ValueChanged:
            g_heard << static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
            break;
        default:
            break;
    }
}

// Only mask characters: none of the link's own.
bool masksOnly(const QString& text) {
    // Rejects any character that occurs anywhere in kLink, including '?', '&', digits and letters,
    // so only characters foreign to the link pass. An empty text passes.
    return std::all_of(text.begin(), text.end(), [&](QChar c) { return !kLink.contains(c); });
}

}  // namespace

// Each case gets a fresh window holding one LinkEntry, built in init and destroyed in cleanup, so
// no text, selection or focus carries over from one case to the next.
class LinkEntryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Owned by m_window through the layout, so this pointer dangles once cleanup resets the
    // window.
    app::LinkEntry* m_entry = nullptr;

    // Runs one step of a case: "type:<text>", "paste:<text>" (Ctrl+V), "key:<name>[+shift]" or
    // "select:<from>,<to>".
    void step(const QString& step) {
        // The verb ends at the first colon.
        const QString verb = step.section(QLatin1Char(':'), 0, 0);
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (verb == QStringLiteral("type")) {
            QTest::keyClicks(m_entry, arg);
        } else if (verb == QStringLiteral("paste")) {
            // Paste goes through the system clipboard and the platform's Paste shortcut, the same
            // path a user's Ctrl+V takes.
            QGuiApplication::clipboard()->setText(arg);
            QTest::keySequence(m_entry, QKeySequence::Paste);
        } else if (verb == QStringLiteral("key")) {
            static const QHash<QString, Qt::Key> keys = {
                {QStringLiteral("Backspace"), Qt::Key_Backspace}, {QStringLiteral("Delete"), Qt::Key_Delete},
                {QStringLiteral("Left"), Qt::Key_Left},           {QStringLiteral("Right"), Qt::Key_Right},
                {QStringLiteral("Home"), Qt::Key_Home},           {QStringLiteral("End"), Qt::Key_End},
                {QStringLiteral("Return"), Qt::Key_Return}};
            // "Left+shift" gives the name "Left" and sets shift; a plain "Left" has no suffix and
            // sends no modifier.
            const QString name = arg.section(QLatin1Char('+'), 0, 0);
            const bool shift = arg.endsWith(QStringLiteral("+shift"));
            // An unknown key name fails the case and reports the name.
            QVERIFY2(keys.contains(name), qPrintable(name));
            QTest::keyClick(m_entry, keys[name], shift ? Qt::ShiftModifier : Qt::NoModifier);
        } else if (verb == QStringLiteral("select")) {
            QTextCursor cursor = m_entry->textCursor();
            // The first position sets the anchor and the second moves the cursor while keeping it.
            // So "select:9,6" selects backwards: the anchor stays at 9 and the cursor ends at 6.
            // "select:8,8" only places the cursor.
            cursor.setPosition(arg.section(QLatin1Char(','), 0, 0).toInt());
            cursor.setPosition(arg.section(QLatin1Char(','), 1, 1).toInt(), QTextCursor::KeepAnchor);
            m_entry->setTextCursor(cursor);
        } else {
            QFAIL(qPrintable(step));
        }
    }

    // Checks that four views agree: the secret text, the shown document, length() (counted in
    // UTF-16 units, like QString::size), and the static masked() applied to the real text. The
    // last check makes masked() a pure map from real text to display.
    void checkShows(const QString& text, const QString& shown) {
        QCOMPARE(real(m_entry), text);
        QCOMPARE(m_entry->toPlainText(), shown);
        QCOMPARE(m_entry->length(), text.size());
        QCOMPARE(app::LinkEntry::masked(text), shown);
    }

private slots:
    void initTestCase() {
        // Before the first link field: its guard chains to the handler it finds.
        QAccessible::installUpdateHandler(&record);
    }

    void init() {
        // English is set so that the menu's "Paste" label and the accessible value strings match
        // the expected English texts.
        i18n::SetLanguage(i18n::Language::en);
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        m_entry = new app::LinkEntry(m_window.get());
        // With this set, Tab moves the focus instead of inserting a tab character;
        // tabMovesTheFocus depends on it.
        m_entry->setTabChangesFocus(true);
        layout->addWidget(m_entry);
        m_window->show();
        m_entry->setFocus();
        // Clears what earlier cases left behind, so a paste can only see text that this case put
        // on the clipboard and g_heard starts empty.
        QGuiApplication::clipboard()->clear();
        g_heard.clear();
    }
    void cleanup() {
        m_window.reset();
        // Sets the language back to Russian after each case, whatever the case set.
        i18n::SetLanguage(i18n::Language::ru);
    }

    // Each row lists the steps to run, the real text expected at the end, and the text the field
    // should show. Only a value after a parameter named exactly "key", placed after '?' or '&', is
    // masked, up to the next '&' or the end.
    void editing_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        QTest::newRow("typed link, key in the middle")
            << QStringList{QStringLiteral("type:") + kLink} << kLink << kShownLink;
        QTest::newRow("pasted link") << QStringList{QStringLiteral("paste:") + kLink} << kLink << kShownLink;
        QTest::newRow("key at the end") << QStringList{QStringLiteral("type:x?a=1&key=ABCD")}
                                        << QStringLiteral("x?a=1&key=ABCD")
                                        << QStringLiteral("x?a=1&key=") + bullets(4);
        // The key may be the first parameter, right after '?', as well as after '&'.
        QTest::newRow("key first after ?")
            << QStringList{QStringLiteral("type:x?key=AB&a=1")} << QStringLiteral("x?key=AB&a=1")
            << QStringLiteral("x?key=") + bullets(2) + QStringLiteral("&a=1");
        // Every key parameter is masked on its own, each with as many bullets as its value has
        // characters.
        QTest::newRow("two key parameters")
            << QStringList{QStringLiteral("type:x?key=AB&p=1&key=CDE")} << QStringLiteral("x?key=AB&p=1&key=CDE")
            << QStringLiteral("x?key=") + bullets(2) + QStringLiteral("&p=1&key=") + bullets(3);
        // The name match is case-sensitive and covers the whole name, so "Key=" and "mykey=" stay
        // readable.
        QTest::newRow("Key= and mykey= are not the key")
            << QStringList{QStringLiteral("type:x?Key=AB&mykey=CD")} << QStringLiteral("x?Key=AB&mykey=CD")
            << QStringLiteral("x?Key=AB&mykey=CD");
        // An empty value yields no bullets, and the text after '&' stays as it is.
        QTest::newRow("empty key value") << QStringList{QStringLiteral("type:x?key=&a=1")}
                                         << QStringLiteral("x?key=&a=1") << QStringLiteral("x?key=&a=1");
        // "x?key=ABC&p=6" has 13 characters. The five backspaces remove '6', '=', 'p', '&' and 'C'
        // in turn, which leaves "x?key=AB": 8 characters, shown with 2 bullets.
        QTest::newRow("backspace across the mask")
            << QStringList{QStringLiteral("type:x?key=ABC&p=6"), QStringLiteral("key:Backspace"),
                           QStringLiteral("key:Backspace"),      QStringLiteral("key:Backspace"),
                           QStringLiteral("key:Backspace"),      QStringLiteral("key:Backspace")}
            << QStringLiteral("x?key=AB") << QStringLiteral("x?key=") + bullets(2);
        // Position 8 lies between 'B' and 'C' in "x?key=ABCD". Delete removes 'C', giving ABD;
        // Backspace removes 'B', giving AD with the cursor at 7; then 'Z' goes in there, giving
        // AZD.
        QTest::newRow("delete and backspace inside the mask")
            << QStringList{QStringLiteral("type:x?key=ABCD&p=6"), QStringLiteral("select:8,8"),
                           QStringLiteral("key:Delete"), QStringLiteral("key:Backspace"), QStringLiteral("type:Z")}
            << QStringLiteral("x?key=AZD&p=6") << QStringLiteral("x?key=") + bullets(3) + QStringLiteral("&p=6");
        // After "x?a=1&p=6" (9 characters), four Lefts put the cursor at 5, before "&p=6". The
        // typed "&key=QW" lands there and becomes a new, masked parameter.
        QTest::newRow("arrows move, typing inserts at the cursor")
            << QStringList{QStringLiteral("type:x?a=1&p=6"), QStringLiteral("key:Left"), QStringLiteral("key:Left"),
                           QStringLiteral("key:Left"),       QStringLiteral("key:Left"), QStringLiteral("type:&key=QW")}
            << QStringLiteral("x?a=1&key=QW&p=6") << QStringLiteral("x?a=1&key=") + bullets(2) + QStringLiteral("&p=6");
        // Positions 6 to 9 cover "ABC", and typing 'Z' replaces all three.
        QTest::newRow("typed selection replace")
            << QStringList{QStringLiteral("type:x?key=ABCDEF"), QStringLiteral("select:6,9"), QStringLiteral("type:Z")}
            << QStringLiteral("x?key=ZDEF") << QStringLiteral("x?key=") + bullets(4);
        // Two shift-Lefts select "CD" from the end, and one Backspace removes the whole selection.
        QTest::newRow("shift-selected and deleted")
            << QStringList{QStringLiteral("type:x?key=ABCD"), QStringLiteral("key:Left+shift"),
                           QStringLiteral("key:Left+shift"), QStringLiteral("key:Backspace")}
            << QStringLiteral("x?key=AB") << QStringLiteral("x?key=") + bullets(2);
        // The selection runs backwards, from anchor 9 to cursor 6, and covers "OLD"; the pasted
        // "NEWKEY" replaces it.
        QTest::newRow("paste replaces a selection")
            << QStringList{QStringLiteral("type:x?key=OLD&p=1"), QStringLiteral("select:9,6"),
                           QStringLiteral("paste:NEWKEY")}
            << QStringLiteral("x?key=NEWKEY&p=1") << QStringLiteral("x?key=") + bullets(6) + QStringLiteral("&p=1");
        // The cursor goes to 5, right after "1". The pasted "&key=" turns the existing "SECRET"
        // into a key value, so the mask has to be recomputed over the whole text, not just the
        // inserted part.
        QTest::newRow("paste into the middle makes a key")
            << QStringList{QStringLiteral("type:x?a=1SECRET"), QStringLiteral("select:5,5"),
                           QStringLiteral("paste:&key=")}
            << QStringLiteral("x?a=1&key=SECRET") << QStringLiteral("x?a=1&key=") + bullets(6);
        // The line break is kept in the real text and counts as a third character of the key
        // value, so the shown text has 3 bullets and no line break.
        QTest::newRow("a pasted line break is kept, masked inside the key")
            << QStringList{QStringLiteral("paste:x?key=AB\n")} << QStringLiteral("x?key=AB\n")
            << QStringLiteral("x?key=") + bullets(3);
        // The pasted character takes two UTF-16 units. After 'B' is typed, Left steps back over
        // 'B', and one Backspace removes both units of the pasted character, which leaves
        // "x?key=AB".
        QTest::newRow("letters outside the basic plane")
            << QStringList{QStringLiteral("type:x?key=A"), QStringLiteral("paste:") + QString::fromUcs4(U"\U0001F511"),
                           QStringLiteral("type:B"), QStringLiteral("key:Left"), QStringLiteral("key:Backspace")}
            << QStringLiteral("x?key=AB") << QStringLiteral("x?key=") + bullets(2);
        // Return inserts nothing. Home puts the cursor at 0, where Backspace has nothing to
        // delete.
        QTest::newRow("Enter and backspace at the start change nothing")
            << QStringList{QStringLiteral("type:x?key=AB"), QStringLiteral("key:Return"), QStringLiteral("key:Home"),
                           QStringLiteral("key:Backspace")}
            << QStringLiteral("x?key=AB") << QStringLiteral("x?key=") + bullets(2);
    }
    void editing() {
        QFETCH(QStringList, steps);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        for (const QString& s : steps) {
            step(s);
            // This check matters for rows that contain kKey. The next line requires the display to
            // be a fixed point of masked(), which can only hold if no key value is shown unmasked
            // after any step, including mid-edit.
            QVERIFY2(!m_entry->toPlainText().contains(kKey), qPrintable(s));
            QCOMPARE(m_entry->toPlainText(), app::LinkEntry::masked(m_entry->toPlainText()));
        }
        checkShows(text, shown);
    }

    // Ctrl+V, Shift+Insert, the context menu and the middle button paste at the cursor; copy,
    // cut and undo change nothing and put nothing on the clipboard.
    void pasteRoutes_data() {
        QTest::addColumn<QString>("route");
        // Each route runs as a separate row against the same clipboard text.
        for (const char* route : {"ctrl+v", "shift+insert", "menu", "middle button"}) QTest::newRow(route) << route;
    }
    void pasteRoutes() {
        QFETCH(QString, route);
        QGuiApplication::clipboard()->setText(kLink);
        if (route == QStringLiteral("ctrl+v")) {
            QTest::keyClick(m_entry, Qt::Key_V, Qt::ControlModifier);
        } else if (route == QStringLiteral("shift+insert")) {
            QTest::keyClick(m_entry, Qt::Key_Insert, Qt::ShiftModifier);
        } else if (route == QStringLiteral("menu")) {
            // A context menu event of keyboard type at (5, 5). Once sendEvent returns, the menu
            // must still exist as a child of the entry named "linkEntryMenu", since the case looks
            // it up with findChild and triggers it directly.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), m_entry->mapToGlobal(QPoint(5, 5)));
            QCoreApplication::sendEvent(m_entry, &event);
            auto* menu = m_entry->findChild<QMenu*>(QStringLiteral("linkEntryMenu"));
            QVERIFY(menu != nullptr);
            QStringList names;
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) names << action->objectName();
            // Separators aside, the menu offers only Paste and Select All: no copy, cut or undo.
            QCOMPARE(names, QStringList({QStringLiteral("pasteAction"), QStringLiteral("selectAllAction")}));
            QCOMPARE(menu->actions().first()->text(), QStringLiteral("Paste"));
            menu->actions().first()->trigger();
            menu->close();
        } else {
            // For this row to pass, a middle click on the viewport must paste the same clipboard
            // text that was set above.
            QTest::mouseClick(m_entry->viewport(), Qt::MiddleButton, {}, QPoint(5, 5));
        }
        checkShows(kLink, kShownLink);

        // A sentinel value: if copy or cut wrote anything, the clipboard would no longer read
        // "before".
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keySequence(m_entry, QKeySequence::SelectAll);
        for (auto key : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Undo}) QTest::keySequence(m_entry, key);
        // Ctrl+Insert is the other standard copy shortcut, so it is checked as well.
        QTest::keyClick(m_entry, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        checkShows(kLink, kShownLink);
        // The Select All from above is still in effect, because copy, cut and undo changed
        // nothing, so this one Backspace clears the whole text.
        QTest::keyClick(m_entry, Qt::Key_Backspace);  // the selection, whole
        checkShows(QString(), QString());
    }

    // The real text leaves as UTF-8 in secret storage; the field wipes it when it goes.
    void textIsUtf8InSecretStorage() {
        // Cyrillic letters and a character outside the basic plane need two- and four-byte UTF-8
        // sequences, so a plain Latin-1 or UTF-16 storage would not pass the byte comparison.
        const QString link =
            kLink + QStringLiteral("&note=") + QString::fromUtf8("ключ ") + QString::fromUcs4(U"\U0001F511");
        QGuiApplication::clipboard()->setText(link);
        QTest::keySequence(m_entry, QKeySequence::Paste);
        const QByteArray utf8 = link.toUtf8();
        // Compares the stored bytes exactly, over the full UTF-8 byte length.
        QCOMPARE(m_entry->text().view(), std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    }

    // The accessible object says what the field is and how long, never the link; its text and the
    // events of an edit are mask characters.
    void accessibleSideCarriesMasksOnly_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("value");
        QTest::newRow("en") << int(i18n::Language::en) << QStringLiteral("Activation link, 83 characters");
        // The Russian row uses the form for 83, which, like 3, takes "знака".
        QTest::newRow("ru") << int(i18n::Language::ru) << QString::fromUtf8("Ссылка активации, 83 знака");
    }
    void accessibleSideCarriesMasksOnly() {
        QFETCH(int, language);
        QFETCH(QString, value);
        // Guards the 83 hard-coded in the data rows: if kLink changes length, this fails first.
        QCOMPARE(kLink.size(), 83);
        i18n::SetLanguage(static_cast<i18n::Language>(language));
        QGuiApplication::clipboard()->setText(kLink);
        QTest::keySequence(m_entry, QKeySequence::Paste);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(m_entry);
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        // The passwordEdit state marks the field as secret to whatever reads the accessible tree.
        QVERIFY(iface->state().passwordEdit);
        QCOMPARE(iface->text(QAccessible::Value), value);
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text != nullptr);
        QCOMPARE(text->characterCount(), kLink.size());
        // After the paste, both the character count and the cursor position equal the real text's
        // length.
        QCOMPARE(text->cursorPosition(), kLink.size());
        const QString all = text->text(0, text->characterCount());
        QCOMPARE(all.size(), kLink.size());
        // The full accessible text has the real text's length but carries only characters that
        // masksOnly accepts.
        QVERIFY2(masksOnly(all), qPrintable(all));
        int start = 0;
        int end = 0;
        // Line and word boundary queries at offset 3 must not leak link characters either.
        QVERIFY(masksOnly(text->textAtOffset(3, QAccessible::LineBoundary, &start, &end)));
        QVERIFY(masksOnly(text->textAtOffset(3, QAccessible::WordBoundary, &start, &end)));

        // What the document sends on a change, as the guard passes it on.
        const QAccessible::UpdateHandler guard = QAccessible::installUpdateHandler(&record);
        QAccessible::installUpdateHandler(guard);
        // The guard must be a handler other than record itself, and it must pass events on to
        // record.
        QVERIFY(guard != nullptr && guard != &record);
        g_heard.clear();
        // These events carry link characters such as "address" and the '?', '&' and '=' in
        // kShownLink. Only the guard's rewriting can make what record hears pass masksOnly.
        QAccessibleTextInsertEvent insert(m_entry, 0, kShownLink);
        QAccessibleTextRemoveEvent remove(m_entry, 2, QStringLiteral("address"));
        QAccessibleTextUpdateEvent update(m_entry, 0, kShownLink, kShownLink);
        QAccessibleValueChangeEvent change(m_entry, kShownLink);
        for (QAccessibleEvent* event : std::initializer_list<QAccessibleEvent*>{&insert, &remove, &update, &change})
            guard(event);
        // Each of the four events arrives exactly once.
        QCOMPARE(g_heard.size(), 4);
        for (const QString& heard : g_heard) QVERIFY2(masksOnly(heard), qPrintable(heard));
        // The rewritten texts keep their lengths: 83 for the inserted link and 7 for "address".
        QCOMPARE(g_heard[0].size(), kShownLink.size());
        QCOMPARE(g_heard[1].size(), 7);
    }

    // The count in the value takes the language's plural form.
    void spokenLength_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("value");
        const auto ru = int(i18n::Language::ru);
        const auto en = int(i18n::Language::en);
        // In these rows, 1 and 21 take "знак"; 3 and 122 take "знака"; 0, 11 and 14 take "знаков",
        // even though 11 and 14 end in 1 and 4.
        QTest::newRow("ru 0") << ru << 0 << QString::fromUtf8("Ссылка активации, 0 знаков");
        QTest::newRow("ru 1") << ru << 1 << QString::fromUtf8("Ссылка активации, 1 знак");
        QTest::newRow("ru 3") << ru << 3 << QString::fromUtf8("Ссылка активации, 3 знака");
        QTest::newRow("ru 11") << ru << 11 << QString::fromUtf8("Ссылка активации, 11 знаков");
        QTest::newRow("ru 14") << ru << 14 << QString::fromUtf8("Ссылка активации, 14 знаков");
        QTest::newRow("ru 21") << ru << 21 << QString::fromUtf8("Ссылка активации, 21 знак");
        QTest::newRow("ru 122") << ru << 122 << QString::fromUtf8("Ссылка активации, 122 знака");
        QTest::newRow("en 1") << en << 1 << QStringLiteral("Activation link, 1 character");
        QTest::newRow("en 21") << en << 21 << QStringLiteral("Activation link, 21 characters");
    }
    void spokenLength() {
        QFETCH(int, language);
        QFETCH(int, count);
        QFETCH(QString, value);
        i18n::SetLanguage(static_cast<i18n::Language>(language));
        // Types count 'a' characters; for 0 nothing is typed, so the value describes an empty
        // field.
        QTest::keyClicks(m_entry, QString(count, QLatin1Char('a')));
        QCOMPARE(QAccessible::queryAccessibleInterface(m_entry)->text(QAccessible::Value), value);
    }

    // Nothing of the text goes to an input method, and its events are refused.
    void inputMethodGetsNothing() {
        QTest::keyClicks(m_entry, kLink);
        // Input method support is switched off on the widget, and the hints also mark the data as
        // sensitive and ask for no prediction.
        QVERIFY(!m_entry->testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(m_entry->inputMethodHints().testFlags(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText));
        QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImSurroundingText | Qt::ImTextBeforeCursor);
        // Asks the field directly, as an input method would: it must report itself disabled and
        // expose no surrounding text or text before the cursor.
        QCoreApplication::sendEvent(m_entry, &query);
        QVERIFY(!query.value(Qt::ImEnabled).toBool());
        QVERIFY(query.value(Qt::ImSurroundingText).toString().isEmpty());
        QVERIFY(query.value(Qt::ImTextBeforeCursor).toString().isEmpty());
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("zz"));
        // A commit of "zz" must be refused; the check below expects the text unchanged.
        QCoreApplication::sendEvent(m_entry, &commit);
        checkShows(kLink, kShownLink);
    }

    // Tab leaves the field as it did: the link is no place for a tab character.
    void tabMovesTheFocus() {
        // A second focusable widget placed after the entry in the layout, so Tab has somewhere to
        // go.
        auto* next = new QLineEdit(m_window.get());
        m_window->layout()->addWidget(next);
        m_window->activateWindow();
        // Focus only moves between widgets once the window is active, so the case waits for that
        // before pressing Tab.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_entry->setFocus();
        QTest::keyClick(m_entry, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
        // The field is left empty, which shows that Tab inserted no tab character before the focus
        // moved.
        checkShows(QString(), QString());
    }
};

// Creates the application object the widgets need and runs every private slot, each data row in
// turn, with init and cleanup around each case.
QTEST_MAIN(LinkEntryTest)
#include "linkentry_test.moc"
