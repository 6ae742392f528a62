// The theme's look as the style draws it: colours actually painted and sizes reported, with no
// style sheet behind them.
#include <QtTest>

#include <QLineEdit>
#include <QMenu>
#include <QStyleOption>
#include <QToolButton>

#include "app/kit/entries.h"
#include "app/kit/theme.h"
#include "app/kit/themestyle.h"
#include "app/kit/toolbars.h"
#include "app/kit/widgets.h"
#include "harness.h"

namespace {

// The widget painted over white, as on our pages.
QImage paint(QWidget* w) {
    // The image is filled white before rendering, so translucent pixels the style draws are
    // composed over white, just as overWhite computes.
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image);
    return image;
}

// Blends a translucent colour over white with rounding. For example, black at alpha 40 gives 255 ×
// (1 − 40/255) + 0.5 = 215.5, which truncates to 215 in each channel.
QColor overWhite(const QColor& c) {
    const double a = c.alphaF();
    auto mix = [a](int v) { return static_cast<int>(v * a + 255 * (1 - a) + 0.5); };
    return {mix(c.red()), mix(c.green()), mix(c.blue())};
}

// Alpha is ignored, and a difference of up to 2 per channel absorbs antialiasing and rounding.
bool near(const QColor& got, const QColor& want) {
    return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
           std::abs(got.blue() - want.blue()) <= 2;
}

QString describe(const QColor& got, const QColor& want) {
    return QStringLiteral("got %1, want %2").arg(got.name(), want.name());
}

// Without a variant argument this is the light variant, the one applyTheme installs.
QColor theme(const char* name) { return app::myTheme{}.Color(name); }

}  // namespace

class ThemeStyleTest : public QObject {
    Q_OBJECT

private slots:
    // The style is installed once for every test in this class.
    void initTestCase() { app::applyTheme(*qApp); }

    void styleInsteadOfStyleSheet() {
        QVERIFY(qApp->styleSheet().isEmpty());
        QStyle* style = QApplication::style();
        QVERIFY(qobject_cast<app::ThemeStyle*>(style) != nullptr);
        app::applyTheme(*qApp);  // a second Service keeps the same style
        QCOMPARE(QApplication::style(), style);
    }

    // Each row gives the colour expected just inside the left edge and on the edge itself.
    // Disabled buttons share one colour for both. High and danger buttons have no distinct frame,
    // and low buttons show no frame over white.
    void buttons_data() {
        QTest::addColumn<int>("importance");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("frame");  // the outermost pixel column
        const QColor white(255, 255, 255);
        // This is the medium button's frame: black at alpha 40 over white, which is 215 in each
        // channel.
        const QColor border = overWhite(QColor(0, 0, 0, 40));
        const QColor disabled = overWhite(theme("disabledButton"));
        const auto low = static_cast<int>(app::Importance::low);
        const auto medium = static_cast<int>(app::Importance::medium);
        const auto high = static_cast<int>(app::Importance::high);
        const auto danger = static_cast<int>(app::Importance::danger);
        QTest::newRow("medium") << medium << "normal" << white << border;
        // The frame lies over the half pixel of the fill that the rounded fill reaches.
        QTest::newRow("medium hovered") << medium << "hovered" << overWhite(theme("hover")) << QColor(208, 208, 208);
        QTest::newRow("medium pressed") << medium << "pressed" << overWhite(theme("pressed")) << QColor(204, 204, 204);
        QTest::newRow("medium disabled") << medium << "disabled" << disabled << disabled;
        QTest::newRow("high") << high << "normal" << theme("primary") << theme("primary");
        QTest::newRow("high hovered") << high << "hovered" << QColor(0, 96, 156) << QColor(0, 96, 156);
        QTest::newRow("high disabled") << high << "disabled" << disabled << disabled;
        QTest::newRow("danger") << danger << "normal" << theme("error") << theme("error");
        QTest::newRow("danger hovered") << danger << "hovered" << QColor(224, 57, 44) << QColor(224, 57, 44);
        QTest::newRow("low") << low << "normal" << white << white;
        QTest::newRow("low hovered") << low << "hovered" << overWhite(theme("hover")) << overWhite(theme("hover"));
        QTest::newRow("low disabled") << low << "disabled" << disabled << disabled;
    }

    // The button sits 10 pixels into a parent window. Hover needs a shown, exposed window and a
    // real pointer move, and QTRY_VERIFY waits until Qt reports the pointer over the button.
    void buttons() {
        QFETCH(int, importance);
        QFETCH(QString, state);
        QFETCH(QColor, fill);
        QFETCH(QColor, frame);
        QWidget window;
        window.resize(200, 60);
        QPushButton* b = app::button(QString(), static_cast<app::Importance>(importance), &window);
        b->setGeometry(10, 10, 100, 30);
        if (state == QLatin1String("pressed")) b->setDown(true);
        if (state == QLatin1String("disabled")) b->setEnabled(false);
        if (state == QLatin1String("hovered")) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTest::mouseMove(b, b->rect().center());
            QTRY_VERIFY(b->underMouse());
        }
        const QImage image = paint(b);
        // Samples are taken at mid-height, away from the rounded corners: x = 4 is past the frame
        // and x = 0 is the frame column itself.
        const QColor inside = image.pixelColor(4, 15), edge = image.pixelColor(0, 15);
        QVERIFY2(near(inside, fill), qPrintable(describe(inside, fill)));
        QVERIFY2(near(edge, frame), qPrintable(describe(edge, frame)));
        // Rounded corners: the very corner is lighter than the edge beside it.
        if (frame != QColor(255, 255, 255)) QVERIFY(image.pixelColor(0, 0).lightness() > edge.lightness());
    }

    void buttonText_data() {
        QTest::addColumn<int>("importance");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("text");
        QTest::newRow("medium") << static_cast<int>(app::Importance::medium) << true << theme("foreground");
        QTest::newRow("high") << static_cast<int>(app::Importance::high) << true << QColor(Qt::white);
        QTest::newRow("danger") << static_cast<int>(app::Importance::danger) << true << QColor(Qt::white);
        // The disabled row uses a high-importance button; its text still takes the theme's
        // disabled colour.
        QTest::newRow("disabled") << static_cast<int>(app::Importance::high) << false << theme("disabled");
    }

    // The label's darkest (or, on a dark fill, lightest) pixel is the text colour over the fill.
    void buttonText() {
        QFETCH(int, importance);
        QFETCH(bool, enabled);
        QFETCH(QColor, text);
        // The full-block character fills its cell, so the centre pixel is text colour and not
        // background. The button has no parent, so unique_ptr owns it.
        QPushButton* b = app::button(QStringLiteral("█"), static_cast<app::Importance>(importance), nullptr);
        std::unique_ptr<QPushButton> owner(b);
        b->setEnabled(enabled);
        b->resize(b->sizeHint());
        const QImage image = paint(b);
        const QColor fill = image.pixelColor(4, b->height() / 2);
        const QColor center = image.pixelColor(b->width() / 2, b->height() / 2);
        // The text colour may be translucent, so the expected pixel blends it over the fill
        // actually painted. The foreground (39, 40, 42) at alpha 232 over white gives a red of
        // about 58.
        const double a = text.alphaF();
        const QColor want(static_cast<int>(text.red() * a + fill.red() * (1 - a) + 0.5),
                          static_cast<int>(text.green() * a + fill.green() * (1 - a) + 0.5),
                          static_cast<int>(text.blue() * a + fill.blue() * (1 - a) + 0.5));
        QVERIFY2(near(center, want), qPrintable(describe(center, want)));
    }

    void buttonSizes() {
        const QString text = QStringLiteral("Cancel");
        std::unique_ptr<QPushButton> medium(app::button(text, app::Importance::medium, nullptr));
        std::unique_ptr<QPushButton> high(app::button(text, app::Importance::high, nullptr));
        const QSize content = medium->fontMetrics().size(Qt::TextShowMnemonic, text);
        // Padding 4 by 8 pixels; the medium button's one-pixel frame around it.
        QCOMPARE(medium->sizeHint(), content + QSize(18, 10));
        // The high button has no frame, so it adds only 2 × 8 across and 2 × 4 down; the medium
        // one adds one more pixel on each side.
        QCOMPARE(high->sizeHint(), content + QSize(16, 8));
        QStyleOptionButton option;
        option.initFrom(medium.get());
        option.rect = QRect(0, 0, 100, 30);
        // For a 100 × 30 rectangle the contents start at 1 + 8 = 9 and 1 + 4 = 5, and measure 100
        // − 18 = 82 by 30 − 10 = 20.
        QCOMPARE(medium->style()->subElementRect(QStyle::SE_PushButtonContents, &option, medium.get()),
                 QRect(9, 5, 82, 20));
        // A flat button (the cards' icon buttons) has neither frame nor padding.
        medium->setFlat(true);
        option.initFrom(medium.get());
        option.features = QStyleOptionButton::Flat;
        QCOMPARE(medium->style()->subElementRect(QStyle::SE_PushButtonContents, &option, medium.get()), option.rect);
    }

    // A flat button draws no frame while enabled and only the disabled fill when disabled. A
    // button with the clickArea property paints nothing, even pressed, so every pixel stays white.
    void flatAndClickAreaButtons() {
        QPushButton flat;
        flat.setFlat(true);
        flat.setGeometry(0, 0, 32, 32);
        QVERIFY(near(paint(&flat).pixelColor(0, 16), QColor(255, 255, 255)));  // no frame
        flat.setEnabled(false);
        QVERIFY(near(paint(&flat).pixelColor(0, 16), overWhite(theme("disabledButton"))));
        QPushButton area;
        area.setProperty("clickArea", true);
        area.setGeometry(0, 0, 32, 32);
        area.setDown(true);
        const QImage image = paint(&area);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) QCOMPARE(image.pixel(x, y), QColor(Qt::white).rgba());
    }

    void entries() {
        QWidget window;
        auto* form = new app::Form(&window);
        auto* entry = new app::FormEntry(false, form);
        // The check always fails, so the entry always has a message to show.
        entry->setCheck([](const QString&) { return std::optional<QString>(QStringLiteral("wrong")); });
        form->addEntry(entry);
        auto* other = new QLineEdit(&window);
        form->setGeometry(0, 0, 250, 80);
        other->setGeometry(0, 100, 250, 40);
        window.resize(260, 150);
        // Text 6 by 8 pixels inside a two-pixel frame.
        const QSize hint = entry->sizeHint();
        QCOMPARE(hint.height(), entry->fontMetrics().height() + 2 + 16);
        QStyleOptionFrame option;
        option.initFrom(entry);
        option.rect = QRect(0, 0, 250, 40);
        // For a 250 × 40 rectangle: 10 = 2 + 8 across, 8 = 2 + 6 down, 230 = 250 − 20 and 24 = 40
        // − 16.
        QCOMPARE(entry->style()->subElementRect(QStyle::SE_LineEditContents, &option, entry), QRect(10, 8, 230, 24));

        // Keyboard focus needs an active window, so the test waits for activation before focusing
        // the entry.
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        entry->setFocus();
        QTRY_VERIFY(entry->hasFocus());
        const QImage focused = paint(entry), plain = paint(other);
        const int mid = entry->height() / 2;
        // The focused entry's frame takes the primary colour, while a plain line edit keeps the
        // input border colour with the input background inside it.
        QVERIFY(near(focused.pixelColor(0, mid), theme("primary")));
        QVERIFY(near(plain.pixelColor(0, 20), theme("inputBorder")));
        QVERIFY(near(plain.pixelColor(5, 20), overWhite(theme("inputBackground"))));

        // The hint in an empty entry: the text colour at half opacity.
        QColor hint50 = theme("foreground");
        // Halving rounds up; the foreground's alpha of 232 becomes 116.
        hint50.setAlpha((hint50.alpha() + 1) / 2);
        QCOMPARE(entry->palette().color(QPalette::PlaceholderText), hint50);

        // The check's message under the entry: error colour, helper text size.
        QLabel* message = form->messageFor(entry);
        QVERIFY(message != nullptr);
        QCOMPARE(message->palette().color(QPalette::WindowText), theme("error"));
        QCOMPARE(message->font().pixelSize(), 11);
    }

    // The toolbar gets a fixed width and its own hinted height, and the page must be exposed
    // before geometries and focus behave as they do on screen.
    void toolBars() {
        QWidget page;
        QToolBar* bar = app::goBackToolBar(QStringLiteral("Title"), {});
        bar->setParent(&page);
        bar->resize(320, bar->sizeHint().height());
        page.resize(320, 100);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // A 24-pixel icon with three pixels of air and 4 of padding, 4 pixels around the buttons.
        QCOMPARE(bar->height(), 43);
        auto* back =
            qobject_cast<QToolButton*>(bar->widgetForAction(bar->findChild<QAction*>(QStringLiteral("backAction"))));
        QVERIFY(back != nullptr);
        // A 35-pixel button with 4 pixels above and below gives the bar's height: 4 + 35 + 4 = 43.
        QCOMPARE(back->geometry(), QRect(4, 4, 35, 35));
        const QImage image = paint(bar);
        // The bottom row, 42, is a one-pixel separator line; the row above it is still plain
        // background.
        QVERIFY(near(image.pixelColor(160, 42), theme("separator")));
        QVERIFY(near(image.pixelColor(160, 41), theme("background")));
        back->setDown(true);
        QVERIFY(near(paint(back).pixelColor(17, 2), overWhite(theme("pressed"))));
        back->setDown(false);
        // Reached with Tab, it is framed in the focus colour; otherwise it has no frame.
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // Focus is cleared first, so the frame check starts from a button without focus; the frame
        // appears only for focus gained by Tab.
        back->clearFocus();
        QVERIFY(!near(paint(back).pixelColor(17, 0), overWhite(theme("focus"))));
        back->setFocus(Qt::TabFocusReason);
        QVERIFY(back->hasFocus());
        QVERIFY(near(paint(back).pixelColor(17, 0), overWhite(theme("focus"))));
    }

    void menusAndPanels() {
        QMenu menu;
        menu.addAction(QStringLiteral("One"));
        menu.addAction(QStringLiteral("Two"));
        menu.resize(menu.sizeHint());
        const QImage m = paint(&menu);
        // Opposite corners match the menu background, so the menu is drawn square with no border
        // of another colour.
        QVERIFY(near(m.pixelColor(0, 0), theme("menuBackground")));
        QVERIFY(near(m.pixelColor(m.width() - 1, m.height() - 1), theme("menuBackground")));

        // The item under the pointer or the arrow keys stays readable and stands out from the others.
        menu.setActiveAction(menu.actions().at(1));
        const QImage marked = paint(&menu);
        const QRect one = menu.actionGeometry(menu.actions().at(0));
        const QRect two = menu.actionGeometry(menu.actions().at(1));
        // The lowest lightness in an item's rectangle is its text's darkest pixel. The marked
        // item's text must be dark and within 12 of the unmarked item's, so the highlight does not
        // wash the text out.
        auto darkest = [&marked](QRect r) {
            int least = 255;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    least = std::min(least, marked.pixelColor(x, y).lightness());
            return least;
        };
        QVERIFY2(darkest(two) < 120, qPrintable(QStringLiteral("marked item's text lightness %1").arg(darkest(two))));
        QVERIFY(std::abs(darkest(two) - darkest(one)) <= 12);
        // Two pixels in from the left, the marked item's background differs from the menu's, while
        // the unmarked item's does not.
        const QColor markedBack = marked.pixelColor(two.left() + 2, two.center().y());
        QVERIFY2(!near(markedBack, theme("menuBackground")), qPrintable(describe(markedBack, theme("menuBackground"))));
        QVERIFY(near(marked.pixelColor(one.left() + 2, one.center().y()), theme("menuBackground")));

        // WA_StyledBackground together with the popupPanel name makes the style paint a panel: a
        // separator-coloured left edge, an overlay-coloured inside, and a corner lighter than the
        // edge, which means it is rounded.
        QWidget panel;
        panel.setObjectName(QStringLiteral("popupPanel"));
        panel.setAttribute(Qt::WA_StyledBackground);
        panel.resize(100, 60);
        const QImage p = paint(&panel);
        QVERIFY(near(p.pixelColor(0, 30), theme("separator")));
        QVERIFY(near(p.pixelColor(50, 30), theme("overlayBackground")));
        QVERIFY(p.pixelColor(0, 0).lightness() > p.pixelColor(0, 30).lightness());

        QWidget backed;
        backed.resize(80, 40);
        // The backed button fills the 80 × 40 area; near its top edge the grey painted behind the
        // low button shows through.
        QWidget* stack =
            app::backedButton(app::button(QStringLiteral("OK"), app::Importance::low, nullptr), {80, 40}, &backed);
        QVERIFY(near(paint(stack).pixelColor(40, 2), QColor(217, 217, 214)));
    }
};

QTEST_MAIN(ThemeStyleTest)
#include "themestyle_test.moc"
