// Compiled-in pictures are decoded without image plugins; icons are shared per name.
#include <QtTest>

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
