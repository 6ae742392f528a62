// Compiled-in pictures are decoded without image plugins; icons are shared per name.
#include <QtTest>

#include <cstring>
#include <fstream>
#include <string>

#include "app/kit/images.h"

namespace {

bool imagePluginLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/imageformats/") != std::string::npos) return true;
    return false;
}

// Same format, size and pixels. A decoded PNG also carries its colour space tag, which widgets
// do not use when they draw, so QImage's == would tell them apart.
bool samePixels(const QImage& a, const QImage& b) {
    if (a.format() != b.format() || a.size() != b.size()) return false;
    const auto lineBytes = static_cast<size_t>(a.width()) * static_cast<size_t>(a.depth() / 8);
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), lineBytes) != 0) return false;
    return true;
}

}  // namespace

class ImagesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs first, in a process that has decoded nothing yet.
    void picturesDecodeWithoutPlugins() {
        QVERIFY(!imagePluginLoaded());
        const struct {
            const char* file;
            int size;
        } pictures[] = {{"app.png", 64},
                        {"magnifier.png", 512},
                        {"shred.png", 256},
                        {"language.png", 1024},
                        {"dropdownlist.png", 256}};
        for (const auto& p : pictures) {
            auto resource = app::NewResource(p.file, "r");
            QVERIFY2(resource.has_value(), p.file);
            const QPixmap pixmap = app::DecodePng(resource->bytes);
            QCOMPARE(pixmap.size(), QSize(p.size, p.size));
            std::unique_ptr<app::Image> image(app::NewImage(p.file, "pic"));
            QVERIFY(!image->isFallback());
        }
        QVERIFY(app::DecodePng(QByteArray("GIF89a not a png")).isNull());
        QVERIFY(app::DecodePng(QByteArray()).isNull());
        QVERIFY(!imagePluginLoaded());
    }

    // The pixels stored for a start are exactly what decoding their PNG gives, so the window
    // icon and the first page's eye icons look as they did; wrong names and sizes give nothing.
    void pixelsMatchTheirPngs() {
        const struct {
            const char* name;
            int size;
            const char* png;
        } pictures[] = {{"app", 64, "app.png"},
                        {"visibility", 16, "icons/visibility-16.png"},
                        {"visibility", 32, "icons/visibility-32.png"},
                        {"visibilityOff", 16, "icons/visibilityOff-16.png"},
                        {"visibilityOff", 32, "icons/visibilityOff-32.png"}};
        for (const auto& p : pictures) {
            QFile file(QStringLiteral(CORVANE_IMAGES_DIR "/") + QLatin1String(p.png));
            QVERIFY2(file.open(QIODevice::ReadOnly), p.png);
            const QImage decoded = app::DecodePng(file.readAll()).toImage();
            const QImage stored = app::Pixels(p.name, p.size).toImage();
            QCOMPARE(stored.size(), QSize(p.size, p.size));
            QVERIFY2(samePixels(stored, decoded), p.png);
        }
        QVERIFY(app::Pixels("app", 32).isNull());
        QVERIFY(app::Pixels("no-such-picture", 16).isNull());
        QVERIFY(app::Pixels("../pixels/app", 64).isNull());
        QVERIFY(app::Pixels("", 64).isNull());
        QVERIFY(app::Pixels("app", 0).isNull());
        QVERIFY(app::Pixels("app", -64).isNull());
        // The eye icon is built from them: both sizes, no SVG drawing needed for either.
        const QIcon eye = app::themeIcon("visibility");
        QCOMPARE(eye.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
        QVERIFY(samePixels(eye.pixmap(16).toImage(), app::Pixels("visibility", 16).toImage()));
    }

    void iconsAreSharedPerName() {
        const QIcon a = app::themeIcon("settings");
        const QIcon b = app::themeIcon("settings");
        QCOMPARE(a.cacheKey(), b.cacheKey());
        QVERIFY(app::themeIcon("cancel").cacheKey() != a.cacheKey());
        // Drawn once per size: the second request is the same pixmap.
        QCOMPARE(a.pixmap(24).cacheKey(), b.pixmap(24).cacheKey());
        QVERIFY(!a.pixmap(24).isNull());
        // Unknown names give the error icon.
        QVERIFY(!app::themeIcon("no-such-icon").pixmap(16).isNull());
        QVERIFY(!app::themeIcon("../x").pixmap(16).isNull());
    }
};

QTEST_MAIN(ImagesTest)
#include "images_test.moc"
