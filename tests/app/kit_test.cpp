// The interface kit: modal pop-up, dialog, toolbars, error page, stop functions and the PIN fields.
#include <QtTest>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QMenu>
#include <QClipboard>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/kit/entries.h"
#include "app/kit/generaldialog.h"
#include "app/kit/images.h"
#include "app/kit/widgets.h"
#include "harness.h"

using apptest::Harness;
using apptest::u8;

class KitTest : public QObject {
    Q_OBJECT

private slots:
    void init() { i18n::SetLanguage(i18n::Language::ru); }

    void checkPasStr_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasSpace");
        QTest::newRow("plain") << apptest::u8("123456") << false;
        QTest::newRow("space") << apptest::u8("12 34") << true;
        QTest::newRow("tab") << apptest::u8("12\t34") << false;
        QTest::newRow("no-break space") << u8("12\u00a034") << false;
        QTest::newRow("only space") << apptest::u8(" ") << true;
    }
    void checkPasStr() {
        QFETCH(QString, text);
        QFETCH(bool, hasSpace);
        QCOMPARE(app::checkPasStr(text), hasSpace);
    }

    // A PIN goes from its field to secret storage as the same UTF-8 Qt would give, with no copy.
    void secretTextIsUtf8() {
        const QString cases[] = {apptest::u8("135790"), u8("пин-код ё"), QString::fromUcs4(U"\U0001F511 key"),
                                 QString(QChar(0xD800)) + QStringLiteral("x")};  // a lone surrogate
        for (const QString& text : cases) {
            const QByteArray utf8 = text.toUtf8();
            QCOMPARE(app::toSecret(text).view(), std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        }
    }

    // A PIN field's edits reach its secret position for position, while the line edit underneath
    // holds mask characters only.
    void pinFieldEditsItsSecret() {
        struct Case {
            const char* name;
            std::function<void(app::FormEntry&)> edit;
            QString want;
        };
        // Key events as a keyboard sends them (some keys have no ASCII form for QTest).
        const auto press = [](app::FormEntry& f, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
            QTest::sendKeyEvent(QTest::Press, &f, key, QString(), mods);
        };
        const auto keys = [press](std::vector<Qt::Key> list) {
            return [press, list = std::move(list)](app::FormEntry& f) {
                for (const Qt::Key k : list) press(f, k);
            };
        };
        const auto typed = [](const char* text) {
            return [text](app::FormEntry& f) { QTest::keyClicks(&f, QString::fromUtf8(text)); };
        };
        const Case cases[] = {
            {"typed", typed("1234"), QStringLiteral("1234")},
            {"backspace", keys({Qt::Key_Backspace}), QStringLiteral("123")},
            {"delete in the middle", keys({Qt::Key_Home, Qt::Key_Right, Qt::Key_Delete}), QStringLiteral("13")},
            {"typed in the middle", typed("9"), QStringLiteral("193")},
            {"selection replaced",
             [press](app::FormEntry& f) {
                 press(f, Qt::Key_A, Qt::ControlModifier);
                 QTest::keyClicks(&f, QStringLiteral("56"));
             },
             QStringLiteral("56")},
            {"undo does nothing", [press](app::FormEntry& f) { press(f, Qt::Key_Z, Qt::ControlModifier); },
             QStringLiteral("56")},
            {"set by code", [](app::FormEntry& f) { f.setText(QStringLiteral("7788")); }, QStringLiteral("7788")},
            {"pasted at the end",
             [press](app::FormEntry& f) {
                 QGuiApplication::clipboard()->setText(QStringLiteral("00"));
                 f.end(false);
                 press(f, Qt::Key_V, Qt::ControlModifier);
             },
             QStringLiteral("778800")},
            {"word deleted", [press](app::FormEntry& f) { press(f, Qt::Key_Backspace, Qt::ControlModifier); },
             QString()},
            {"cleared by code",
             [](app::FormEntry& f) {
                 f.setText(QStringLiteral("1"));
                 f.clear();
             },
             QString()},
        };
        app::FormEntry field(true);
        QString seen;
        field.setCheck([&seen](const QString& text) -> std::optional<QString> {
            seen = QString(text.constData(), text.size());  // the checks see the real text
            return std::nullopt;
        });
        for (const auto& c : cases) {
            c.edit(field);
            QVERIFY2(field.value() == c.want, c.name);
            QVERIFY2(seen == c.want, c.name);
            QVERIFY2(field.text() == QString(c.want.size(), QChar(0x2022)), c.name);
            QVERIFY2(field.secret().view() == c.want.toStdString(), c.name);
        }
        QGuiApplication::clipboard()->clear();
    }

    // A PIN field's text is overwritten in place when the field goes, not only released.
    void pinFieldWipesItsTextWhenItGoes() {
        auto* field = new app::FormEntry(true);
        QTest::keyClicks(field, QStringLiteral("24681357"));  // typed: the text lives on the heap
        const QString shared = field->text();                 // shares the field's own buffer
        const QChar* chars = shared.constData();
        delete field;
        for (qsizetype i = 0; i < shared.size(); ++i) QCOMPARE(chars[i], QChar(0));

        app::FormEntry plain(false);  // an ordinary entry keeps its text's life as it is
        plain.setText(QStringLiteral("visible"));
        const QString kept = plain.text();
        plain.clear();
        QCOMPARE(kept, QStringLiteral("visible"));
    }

    void stopFunctionRunsOnce() {
        int calls = 0;
        auto stop = app::makeStopFunction([&] { ++calls; });
        stop();
        stop();
        auto copy = stop;
        copy();
        QCOMPARE(calls, 1);
    }

    void popupTakesInputAndCentres() {
        Harness h;
        QVERIFY(h.start());
        auto* field = h.find<app::FormEntry>("pinEntry");
        field->setFocus();
        auto* content = new QPushButton(QStringLiteral("x"));
        auto* popup = new app::ModalPopup(content, h.window());
        popup->setInnerSize({100, 60});
        popup->showPopup();
        QCOMPARE(popup->geometry(), h.window()->rect());
        QCOMPARE(popup->panel()->geometry().center(), h.window()->rect().center());
        QCOMPARE(content->size(), QSize(100, 60));
        apptest::type(field, QStringLiteral("abc"));
        QCOMPARE(field->text(), QString());
        QTest::mouseClick(field, Qt::LeftButton);
        QVERIFY(popup->isShowing());  // tapping outside does not close it
        popup->hidePopup();
        apptest::type(field, QStringLiteral("abc"));
        QCOMPARE(field->value(), QStringLiteral("abc"));
        delete popup;
    }

    // Tab and Shift+Tab go round the pop-up's own fields and buttons: no step lands on the page
    // behind it or on the pop-up itself, where the keyboard would seem lost.
    void tabGoesRoundThePopup() {
        Harness h;
        QVERIFY(h.start());  // the setup page behind: two fields and a button
        auto* content = new QWidget;
        auto* box = new QVBoxLayout(content);
        auto* entry = new QPlainTextEdit(content);
        entry->setTabChangesFocus(true);
        auto* yes = new QPushButton(QStringLiteral("yes"), content);
        auto* no = new QPushButton(QStringLiteral("no"), content);
        box->addWidget(entry);
        box->addWidget(yes);
        box->addWidget(no);
        auto* popup = new app::ModalPopup(content, h.window());
        popup->setInnerSize({200, 150});
        popup->showPopup();
        QCOMPARE(QApplication::focusWidget(), entry);
        const std::vector<QWidget*> forward{yes, no, entry, yes, no, entry};
        for (QWidget* want : forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), want);
        }
        const std::vector<QWidget*> backward{no, yes, entry, no};
        for (QWidget* want : backward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), want);
        }
        QCOMPARE(entry->toPlainText(), QString());
        popup->hidePopup();
        delete popup;
    }

    void dialogSizesAndCallbacks() {
        Harness h;
        QVERIFY(h.start());
        QStringList order;
        auto* label = new QLabel(QStringLiteral("content"));
        auto* dialog = app::MyCustomDialog(
            QStringLiteral("Title"), QStringLiteral("Dismiss"), [&] { order << QStringLiteral("dismiss"); }, label,
            h.window());
        dialog->SetOnClosed([&] { order << QStringLiteral("a"); });
        dialog->SetOnClosed([&] { order << QStringLiteral("b"); });
        dialog->Show();
        QCOMPARE(dialog->popup()->innerSize(), dialog->MinSize());
        QCOMPARE(dialog->titleLabel()->pos(), QPoint(0, 0));
        QVERIFY(dialog->titleLabel()->font().bold());
        // The button row is centred near the bottom; the content lies between title and buttons.
        const QRect content = label->geometry();
        QCOMPARE(content.x(), 16);
        QCOMPARE(content.width(), dialog->width() - 32);
        QTest::mouseClick(dialog->dismissButton(), Qt::LeftButton);
        QCOMPARE(order, (QStringList{QStringLiteral("dismiss"), QStringLiteral("b"), QStringLiteral("a")}));
        QVERIFY(!dialog->popup()->isShowing());

        dialog->Resize({200, 0});  // a zero height alone still counts as a size
        dialog->Show();
        QCOMPARE(dialog->popup()->innerSize().width(), 200);
        dialog->SetDismissText(QStringLiteral("Later"));
        QCOMPARE(dialog->dismissButton()->text(), QStringLiteral("Later"));
        dialog->Hide();
        QVERIFY(!dialog->popup()->isShowing());
        auto* bg = dialog->findChild<app::themedBackground*>();
        QCOMPARE(bg->fillColor(), QColor(255, 255, 255, 230));
        QCOMPARE(bg->geometry(), dialog->rect());
    }

    void simpleErrorDialogWrapsAndCallsBack() {
        Harness h;
        QVERIFY(h.start());
        bool called = false;
        const QString message = QString(u8("очень длинное сообщение об ошибке ")).repeated(6);
        h.service->errorDialog(
            QStringLiteral("Error"), message, [&] { called = true; }, h.window());
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        auto* dialog = popup->findChild<app::customDialog*>();
        QCOMPARE(dialog->dismissButton()->text(), QStringLiteral("OK"));
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("dialogMessage"));
        QVERIFY(text->wordWrap());
        QVERIFY(text->width() <= dialog->width());
        QVERIFY(text->height() >= text->heightForWidth(text->width()));
        QTest::mouseClick(dialog->dismissButton(), Qt::LeftButton);
        QVERIFY(called);
        QVERIFY(apptest::shownPopup() == nullptr);
    }

    // A server may send megabytes of message: the page shows its beginning, as much as a page
    // can hold, rather than laying out all of it (which froze the window for seconds); the copy
    // keeps the whole text.
    void errorPageShowsTheBeginningOfAHugeMessage() {
        Harness h;
        QVERIFY(h.start());
        std::string huge;
        while (huge.size() < 4'000'000) huge += "the token store is unavailable ";
        h.service->errorPage(false, QStringLiteral("Message"), global::Error(huge), {}, h.window());
        const QString shown = h.find<QPlainTextEdit>("errorText")->toPlainText();
        QVERIFY2(shown.size() <= 2'100, qPrintable(QString::number(shown.size())));
        QVERIFY(shown.startsWith(QStringLiteral("the token store is unavailable the token store")));
        QVERIFY(shown.endsWith(QChar(0x2026)));
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("copyAction"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text().size(), qsizetype(8 + huge.size()));
        // A message that fits is shown as it is; a cut never splits a character outside the basic
        // plane (two UTF-16 units).
        const std::string key = "\xF0\x9F\x94\x91";
        const std::string fits = std::string(1998, 'x') + key;
        h.service->errorPage(false, QStringLiteral("Message"), global::Error(fits), {}, h.window());
        QCOMPARE(h.find<QPlainTextEdit>("errorText")->toPlainText(), QString::fromStdString(fits));
        h.service->errorPage(false, QStringLiteral("Message"), global::Error("x" + fits), {}, h.window());
        QCOMPARE(h.find<QPlainTextEdit>("errorText")->toPlainText(), QString(1999, QLatin1Char('x')) + QChar(0x2026));
    }

    // A word longer than a line (a token, an address) breaks anywhere instead of being cut at the
    // page's edge, and a long text scrolls inside the window instead of running off its bottom.
    void errorPageTextStaysInTheWindow() {
        Harness h;
        QVERIFY(h.start());
        const std::string token(600, 'X');
        std::string lines;
        while (lines.size() < 1'500) lines += "the token store is unavailable ";
        for (const std::string& text : {token, lines}) {
            h.service->errorPage(false, QStringLiteral("Message"), global::Error(text), {}, h.window());
            auto* detail = h.find<QPlainTextEdit>("errorText");
            QVERIFY(detail != nullptr);
            QCOMPARE(detail->toPlainText(), QString::fromStdString(text));
            // Every line the text is laid out in fits the width.
            QTRY_VERIFY(detail->document()->firstBlock().layout()->lineCount() > 1);
            const QTextLayout* layout = detail->document()->firstBlock().layout();
            for (int i = 0; i < layout->lineCount(); ++i)
                QVERIFY(layout->lineAt(i).naturalTextWidth() <= detail->viewport()->width());
            const QRect inWindow(detail->mapTo(h.window(), QPoint(0, 0)), detail->size());
            QVERIFY(h.window()->rect().contains(inWindow));
            QVERIFY(inWindow.top() >= h.find<QLabel>("errorMessage")->mapTo(h.window(), QPoint(0, 0)).y() + 50);
            // More lines than the page holds: the rest is a scroll away.
            QVERIFY(detail->verticalScrollBar()->maximum() > 0);
        }
    }

    void errorPageCopiesAndFlashes() {
        Harness h;
        QVERIFY(h.start());
        h.service->clock.flash = std::chrono::milliseconds(200);
        h.service->errorPage(false, QStringLiteral("Message"), global::Error("the cause"), {}, h.window());
        QCOMPARE(h.page()->objectName(), QStringLiteral("errorPage"));
        QCOMPARE(h.find("errorHeader")->geometry().topLeft(), QPoint(90, 40));
        QCOMPARE(h.find<QLabel>("errorMessage")->text(), QStringLiteral("Message"));
        QCOMPARE(h.find<QPlainTextEdit>("errorText")->toPlainText(), QStringLiteral("the cause"));
        auto* bar = h.find<QToolBar>("errorToolbar");
        auto* copy = bar->findChild<QAction*>(QStringLiteral("copyAction"));
        QCOMPARE(copy->toolTip(), u8("Копировать"));
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Message the cause"));
        auto* flash = h.window()->findChild<app::ModalPopup*>(QStringLiteral("copiedFlash"));
        QVERIFY(flash->isShowing());
        QCOMPARE(flash->innerSize(), QSize(130, 40));
        QVERIFY(flash->content()->property("text").toString().contains(u8("Скопировано")));
        QTRY_VERIFY_WITH_TIMEOUT(!flash->isShowing(), 2000);

        // Without an error: only heading and message, and the message alone is copied.
        h.service->errorPage(false, QStringLiteral("Only"), std::nullopt, {}, h.window());
        QVERIFY(h.find("errorText") == nullptr);
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("copyAction"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Only"));
    }

    void secondTapDoesNotExtendFlash() {
        Harness h;
        QVERIFY(h.start());
        h.service->clock.flash = std::chrono::milliseconds(400);
        h.service->errorPage(false, QStringLiteral("M"), std::nullopt, {}, h.window());
        auto* copy = h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("copyAction"));
        auto* flash = h.window()->findChild<app::ModalPopup*>(QStringLiteral("copiedFlash"));
        QElapsedTimer clock;
        clock.start();
        copy->trigger();
        QTest::qWait(200);
        // The flash takes the input, so a second tap arrives as the action again.
        copy->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!flash->isShowing(), 2000);
        const qint64 hiddenAfter = clock.elapsed();
        // Hidden on the first tap's schedule, well before the second tap's would end.
        QVERIFY2(hiddenAfter < 600, QByteArray::number(hiddenAfter));
    }

    void backDestinations() {
        Harness h;
        QVERIFY(h.start());
        int backs = 0;
        h.service->errorPage(
            false, QStringLiteral("M"), std::nullopt, [&] { ++backs; }, h.window());
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(h.page()->objectName(), QStringLiteral("startPage"));  // the main page without accounts
        QCOMPARE(backs, 1);
        h.service->errorPage(false, QStringLiteral("M"), std::nullopt, {}, h.window(),
                             [&](app::Window* w) { w->setContent(h.service->setupPage(w, false)); });
        h.find<QToolBar>("errorToolbar")->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(h.page()->objectName(), QStringLiteral("setPinPage"));
        auto* bar = h.service->backToolBar(
            QStringLiteral("Title"), [&] { ++backs; }, h.window());
        auto* page = new QWidget;
        auto* box = new QVBoxLayout(page);
        box->addWidget(bar);
        h.window()->setContent(page);
        QCOMPARE(bar->findChild<QLabel*>(QStringLiteral("toolbarLabel"))->text(), QStringLiteral("Title"));
        bar->findChild<QAction*>(QStringLiteral("backAction"))->trigger();
        QCOMPARE(h.page()->objectName(), QStringLiteral("startPage"));
        QCOMPARE(backs, 2);
    }

    void stopModeStopsOnlyWithAccounts() {
        Harness h;
        QVERIFY(h.start());
        int stops = 0;
        h.service->accounts().stopUpdateList = app::makeStopFunction([&] { ++stops; });
        h.service->autoLock().stopCountdown = app::makeStopFunction([&] { ++stops; });
        h.service->push().keepPolling("https://a");
        h.service->errorPage(true, QStringLiteral("M"), std::nullopt, {}, h.window());
        QCOMPARE(stops, 0);  // no accounts: nothing runs, nothing stops
        QVERIFY(h.service->push().polled("https://a"));
        (void)h.service->store().mutate(
            [](store::UserData& d) { d.Tickets.push_back(std::make_shared<parseurl::OtpURL>()); });
        h.service->errorPage(true, QStringLiteral("M"), std::nullopt, {}, h.window());
        QCOMPARE(stops, 2);
        QVERIFY(!h.service->push().polled("https://a"));
        h.service->errorPage(true, QStringLiteral("M"), std::nullopt, {}, h.window());
        QCOMPARE(stops, 2);
    }

    void startPageLayout() {
        Harness h;
        QVERIFY(h.start());
        i18n::SetLanguage(i18n::Language::en);
        h.service->mainPage(h.window());
        QCOMPARE(h.page()->objectName(), QStringLiteral("startPage"));
        auto* picture = h.find<app::Image>("magnifier");
        QVERIFY(!picture->isFallback());
        QCOMPARE(picture->geometry(), QRect(95, 20, 130, 130));
        QCOMPARE(h.find<QPushButton>("addButton")->text(), QStringLiteral("Add"));
        QCOMPARE(h.find<QPushButton>("addButton")->geometry(), QRect(100, 310, 120, 50));
        auto* settings = h.page()->findChild<QAction*>(QStringLiteral("settingsAction"));
        QCOMPARE(settings->toolTip(), QStringLiteral("Settings"));
        settings->trigger();
        auto* menu = h.page()->findChild<QMenu*>(QStringLiteral("settingsMenu"));
        QVERIFY(menu != nullptr);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->actions().size(), 3);
    }

    // The settings menu opens at its place on the page, also where the window is larger than the
    // page and centres it (a maximized or tiled Wayland window).
    void settingsMenuOpensAtItsPlaceOnThePage_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("the page's size") << QSize(320, 480);
        QTest::newRow("maximized") << QSize(700, 560);
    }
    void settingsMenuOpensAtItsPlaceOnThePage() {
        QFETCH(QSize, windowSize);
        Harness h;
        QVERIFY(h.start());
        h.service->mainPage(h.window());
        // As the window takes a larger size on Wayland.
        h.window()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        h.window()->resize(windowSize);
        QTRY_COMPARE(h.window()->size(), windowSize);
        QWidget* page = h.page();
        QTRY_COMPARE(page->geometry().center(), h.window()->rect().center());
        page->findChild<QAction*>(QStringLiteral("settingsAction"))->trigger();
        auto* menu = page->findChild<QMenu*>(QStringLiteral("settingsMenu"));
        QVERIFY(menu != nullptr);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), page->mapToGlobal(QPoint(6, 40)));
        menu->hide();
    }

    // The line under an entry: empty, it keeps its height and asks no width of its font; with a
    // message it is as wide as its text, and empty again once the entry is right.
    void messageLineSizesByItsText() {
        QWidget page;
        auto* form = new app::Form(&page);
        auto* entry = new app::FormEntry(false, form);
        entry->setCheck([](const QString& text) -> std::optional<QString> {
            if (text == QStringLiteral("bad")) return QStringLiteral("A message under the entry");
            return std::nullopt;
        });
        form->addEntry(entry);
        auto* line = form->findChild<QLabel*>(QStringLiteral("validationMessage"));
        QVERIFY(line != nullptr);
        const int height = line->height();
        QVERIFY(height > 0);
        QCOMPARE(line->sizeHint(), QSize(0, height));
        entry->setText(QStringLiteral("bad"));
        QCOMPARE(line->text(), QStringLiteral("A message under the entry"));
        QVERIFY(line->sizeHint().width() >= line->fontMetrics().horizontalAdvance(line->text()));
        QCOMPARE(line->height(), height);
        entry->setText(QStringLiteral("good"));
        QCOMPARE(line->sizeHint(), QSize(0, height));
    }

    // A plain one-line heading skips the Markdown reader but must look exactly as the reader
    // draws it; anything with markup, or wrapped, still goes through the reader.
    void headingsDrawLikeMarkdown_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<bool>("plain");
        QTest::newRow("h1") << u8("# Ошибка") << false << true;
        QTest::newRow("h2") << u8("## Установите PIN-код") << false << true;
        QTest::newRow("h2 colon") << QStringLiteral("## Manual input:") << false << true;
        QTest::newRow("h3") << u8("### У вас ещё нет аккаунтов") << false << true;
        QTest::newRow("emphasis") << QStringLiteral("## Set *PIN* code") << false << false;
        QTest::newRow("escape") << QStringLiteral("## A \\# sign") << false << false;
        QTest::newRow("entity") << QStringLiteral("## Tom &amp; Jerry") << false << false;
        QTest::newRow("link") << QStringLiteral("## [here](https://a)") << false << false;
        QTest::newRow("h4") << QStringLiteral("#### Deep") << false << false;
        QTest::newRow("no space") << QStringLiteral("##Tight") << false << false;
        QTest::newRow("two lines") << QStringLiteral("## One\nTwo") << false << false;
        QTest::newRow("wrapped") << u8("### Перезаписать или продублировать токен?") << true << false;
    }
    void headingsDrawLikeMarkdown() {
        QFETCH(QString, text);
        QFETCH(bool, wrap);
        QFETCH(bool, plain);
        QWidget page;
        QLabel* ours = app::markdownLabel(text, &page, wrap);
        QCOMPARE(ours->textFormat() == Qt::PlainText, plain);
        auto* reader = new QLabel(&page);
        reader->setTextFormat(Qt::MarkdownText);
        reader->setWordWrap(wrap);
        reader->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QFont f = reader->font();
        f.setPixelSize(12);
        reader->setFont(f);
        reader->setText(text);
        QCOMPARE(ours->sizeHint(), reader->sizeHint());
        for (QLabel* label : {ours, reader}) label->resize(label->sizeHint());
        QCOMPARE(ours->grab().toImage(), reader->grab().toImage());
    }
};

QTEST_MAIN(KitTest)
#include "kit_test.moc"
