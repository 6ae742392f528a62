// The theme's colours and sizes, colour conversion, icons and the compiled-in pictures.
#include <QtTest>

#include <cstdio>
#include <unistd.h>

#include "app/kit/images.h"
#include "app/kit/theme.h"
#include "harness.h"

using app::NRGBA;

Q_DECLARE_METATYPE(app::AnyColor)

namespace {

// Everything written to stderr while `fn` runs.
template <typename Fn>
std::string captureStderr(Fn fn) {
    // The temporary directory lives until the function returns, so the file is still there when it
    // is read back on the last line.
    testsupport::TempDir dir;
    const std::string path = dir.file("stderr");
    // Output already buffered for stderr is flushed first, so none of it lands in the capture
    // file.
    std::fflush(stderr);
    // Descriptor 2 is duplicated before it is redirected so that the real stderr can be put back
    // afterwards.
    const int saved = ::dup(2);
    FILE* f = std::fopen(path.c_str(), "w");
    ::dup2(::fileno(f), 2);
    // Anything `fn` writes to descriptor 2, through stdio or directly, now goes to the file.
    fn();
    // This second flush must come before the descriptor is restored; otherwise text still buffered
    // would go to the real stderr instead of the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The file is closed only after descriptor 2 points back at the saved stream, so the
    // redirection never refers to a closed descriptor.
    std::fclose(f);
    return testsupport::ReadFile(path);
}

// Width, height and colour type from a PNG's header.
struct PngHeader {
    // The defaults are zero sizes and colour type -1, so a rejected header never matches any
    // expected row.
    int width = 0, height = 0, colorType = -1;
};
PngHeader pngHeader(const QByteArray& bytes) {
    // The first 26 bytes hold the 8-byte signature, the first chunk's 4-byte length and 4-byte
    // type, width at 16, height at 20, bit depth at 24 and colour type at 25; shorter or unsigned
    // data yields the defaults.
    if (bytes.size() < 26 || !bytes.startsWith("\x89PNG\r\n\x1a\n")) return {};
    // Big-endian read; each byte is cast to unsigned char before shifting so that bytes of 0x80
    // and above do not sign-extend. For example, bytes 00 00 02 00 give 512.
    auto be32 = [&](int at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    return {be32(16), be32(20), static_cast<unsigned char>(bytes[25])};
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void colours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("background") << apptest::u8("background") << QColor(255, 255, 255, 255);
        QTest::newRow("foreground") << apptest::u8("foreground") << QColor(39, 40, 42, 232);
        QTest::newRow("primary") << apptest::u8("primary") << QColor(0, 110, 176, 255);
        QTest::newRow("button") << apptest::u8("button") << QColor(0, 0, 0, 0);
        QTest::newRow("error") << apptest::u8("error") << QColor(244, 67, 54, 255);
        QTest::newRow("focus") << apptest::u8("focus") << QColor(33, 150, 243, 127);
        QTest::newRow("selection") << apptest::u8("selection") << QColor(0, 110, 230, 102);
        QTest::newRow("placeholder") << apptest::u8("placeholder") << QColor(136, 136, 136, 255);
        QTest::newRow("overlayBackground") << apptest::u8("overlayBackground") << QColor(255, 255, 255, 255);
    }

    // Each colour the theme sets itself must come out the same for the light and the dark variant.
    void colours() {
        QFETCH(QString, name);
        QFETCH(QColor, expected);
        const std::string n = name.toStdString();
        QCOMPARE(app::myTheme{}.Color(n, app::Variant::light), expected);
        QCOMPARE(app::myTheme{}.Color(n, app::Variant::dark), expected);
    }

    // Names the theme does not define fall through to the standard values, and they keep the
    // requested variant, as the differing hyperlink colours show. With no variant given, the light
    // one is used.
    void fallBackToStandardValues() {
        const app::myTheme t;
        QCOMPARE(t.Color("Background"), app::standardColor("Background", app::Variant::light));
        QCOMPARE(t.Color("hyperlink", app::Variant::dark), app::standardColor("hyperlink", app::Variant::dark));
        QVERIFY(t.Color("hyperlink", app::Variant::dark) != t.Color("hyperlink", app::Variant::light));
        QCOMPARE(t.Size("padding"), 4.0F);
        QCOMPARE(t.Size("inputBorder"), 2.0F);
        QCOMPARE(t.Size("text"), 14.0F);
        QCOMPARE(t.Size("iconInline"), 20.0F);
        QCOMPARE(t.Size("innerPadding"), app::standardSize("innerPadding"));
        QVERIFY(t.Font({.Bold = true}).bold());
        // The default font's pixel size follows the theme's text size of 14.
        QCOMPARE(t.Font({}).pixelSize(), 14);
    }

    void toNRGBA_data() {
        QTest::addColumn<app::AnyColor>("color");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("a");
        // The 16-bit channels keep their high byte, so 0x1234 becomes 0x12 and 0x8080 becomes
        // 0x80.
        QTest::newRow("nrgba") << app::AnyColor(NRGBA{1, 2, 3, 4}) << 1 << 2 << 3 << 4;
        QTest::newRow("nrgba64") << app::AnyColor(app::NRGBA64{0x1234, 0xff00, 0, 0x8080}) << 0x12 << 0xff << 0 << 0x80;
        // Grey expands to three equal channels and is opaque; alpha-only colours become white with
        // that alpha.
        QTest::newRow("gray") << app::AnyColor(app::Gray{7}) << 7 << 7 << 7 << 255;
        QTest::newRow("gray16") << app::AnyColor(app::Gray16{0x4500}) << 0x45 << 0x45 << 0x45 << 255;
        QTest::newRow("alpha") << app::AnyColor(app::Alpha{9}) << 255 << 255 << 255 << 9;
        QTest::newRow("alpha16") << app::AnyColor(app::Alpha16{0x9900}) << 255 << 255 << 255 << 0x99;
        // A premultiplied value is divided back by its alpha: 128 × 255 / 128 gives a red of 255.
        QTest::newRow("premultiplied half red") << app::AnyColor(app::RGBA{128, 0, 0, 128}) << 255 << 0 << 0 << 128;
        // Zero alpha must give all zeros rather than dividing by zero.
        QTest::newRow("transparent") << app::AnyColor(app::RGBA{0, 0, 0, 0}) << 0 << 0 << 0 << 0;
        QTest::newRow("opaque 64") << app::AnyColor(app::RGBA64{0x1100, 0x2200, 0x3300, 0xffff}) << 0x11 << 0x22 << 0x33
                                   << 255;
    }

    void toNRGBA() {
        QFETCH(app::AnyColor, color);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(int, a);
        const NRGBA c = app::ToNRGBA(color);
        // Comparing whole lists makes a failure show all four channels at once.
        QCOMPARE((QList<int>{c.R, c.G, c.B, c.A}), (QList<int>{r, g, b, a}));
    }

    void stateColours() {
        QCOMPARE(app::blue, (NRGBA{0, 110, 176, 255}));
        QCOMPARE(app::red, (NRGBA{204, 0, 0, 255}));
        // Unlike the other two state colours, gray is not opaque; its alpha equals its channel
        // value, 165.
        QCOMPARE(app::gray, (NRGBA{165, 165, 165, 165}));
        // The general rule agrees with the direct one for an opaque colour.
        QCOMPARE(app::unmultiplyAlpha(NRGBA{10, 20, 30, 255}), (NRGBA{10, 20, 30, 255}));
    }

    // Every listed icon must give a real 24-pixel pixmap. The labels follow whichever language was
    // set last, so the test switches it before each check.
    void iconsAreOurOwnAndLabelled() {
        const char* names[] = {"settings",  "contentAdd", "contentCopy", "mediaReplay", "delete",
                               "arrowBack", "cancel",     "confirm",     "error"};
        for (const char* name : names) {
            const QIcon icon = app::myTheme{}.Icon(name);
            QVERIFY2(!icon.pixmap(24, 24).isNull(), name);
        }
        i18n::SetLanguage(i18n::Language::en);
        QCOMPARE(app::iconLabel("arrowBack"), QStringLiteral("Back"));
        i18n::SetLanguage(i18n::Language::ru);
        QCOMPARE(app::iconLabel("contentCopy"), apptest::u8("Копировать"));
    }

    void pictures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("colorType");
        QTest::newRow("app") << apptest::u8("app.png") << 64 << 6;
        QTest::newRow("magnifier") << apptest::u8("magnifier.png") << 512 << 3;
        QTest::newRow("shred") << apptest::u8("shred.png") << 256 << 6;
        QTest::newRow("language") << apptest::u8("language.png") << 1024 << 6;
        QTest::newRow("dropdownlist") << apptest::u8("dropdownlist.png") << 256 << 6;
    }

    void pictures() {
        QFETCH(QString, file);
        QFETCH(int, side);
        QFETCH(int, colorType);
        // The second argument becomes the resource's name; the bytes are the PNG file itself,
        // checked here through its header.
        auto resource = app::NewResource(file.toStdString(), "res");
        QVERIFY(resource.has_value());
        QCOMPARE(resource->name, QStringLiteral("res"));
        const PngHeader header = pngHeader(resource->bytes);
        QCOMPARE(header.width, side);
        QCOMPARE(header.height, side);
        QCOMPARE(header.colorType, colorType);
        // NewImage returns a pointer the caller owns, so unique_ptr deletes it. A non-fallback
        // image must have the header's size.
        std::unique_ptr<app::Image> image(app::NewImage(file.toStdString(), "pic"));
        QVERIFY(!image->isFallback());
        QCOMPARE(image->pixmap().size(), QSize(side, side));
    }

    // A missing picture gives a fallback image that keeps the requested name, and exactly one line
    // on stderr in the current language.
    void missingPictures() {
        i18n::SetLanguage(i18n::Language::en);
        std::unique_ptr<app::Image> image;
        const std::string log = captureStderr([&] { image.reset(app::NewImage("nothing.png", "x")); });
        QVERIFY(image->isFallback());
        QCOMPARE(image->name(), QStringLiteral("x"));
        QVERIFY2(log.ends_with(" Image not found\n"), log.c_str());
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 1);
        i18n::SetLanguage(i18n::Language::ru);
        std::optional<app::Resource> resource;
        // "App.png" differs from the real "app.png" only in case, and the lookup finds nothing, so
        // it is case-sensitive.
        const std::string ru = captureStderr([&] { resource = app::NewResource("App.png", "app"); });
        QVERIFY(!resource.has_value());
        QVERIFY2(ru.ends_with(apptest::u8(" Изображение не найдено\n").toStdString()), ru.c_str());
    }
};

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
