#include "app/kit/images.h"

#include <mutex>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QResource>

#include "global/log.h"
#include "i18n/i18n.h"

// Resources of a static library are registered by hand: nothing else references them.
static void initImageResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(images);
        return true;
    }();
    (void)done;
}

namespace app {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Only plain file names are looked up, so "../x" or a folder never reaches the resource tree.
std::optional<QByteArray> compiledIn(std::string_view fileName) {
    initImageResources();
    if (fileName.empty() || fileName.find('/') != std::string_view::npos) return std::nullopt;
    QFile file(QStringLiteral(":/images/") + qs(fileName));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

void logMissing() { global::Log(i18n::T("image.not_found")); }

// One icon object per name: its engine parses the SVG once and keeps each size it has drawn,
// where a new object per button would parse and draw it again.
struct IconCache {
    std::mutex lock;
    QHash<QString, QIcon> icons;
};

IconCache& iconCache() {
    static IconCache cache;
    return cache;
}

// The icon engines come from a plugin: they go with the application, not at process exit.
void clearIconCache() {
    auto& cache = iconCache();
    std::lock_guard guard(cache.lock);
    cache.icons.clear();
}

// The stored pixels of a picture, or null without a word: icons without them are drawn from SVG.
QPixmap storedPixels(std::string_view name, int size) {
    initImageResources();
    if (name.empty() || name.find('/') != std::string_view::npos || size <= 0 || size > 1024) return {};
    const QResource resource(QStringLiteral(":/pixels/%1-%2.rgba").arg(qs(name)).arg(size));
    const qint64 bytes = qint64{size} * size * 4;
    // Stored compressed, its data would not be the pixels.
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression || resource.size() != bytes)
        return {};
    // The image only looks at the resource's bytes; the pixmap takes a converted copy.
    const QImage image(resource.data(), size, size, qsizetype{size} * 4, QImage::Format_RGBA8888);
    return QPixmap::fromImage(image);
}

// The icons a start shows come drawn ahead in the sizes a line edit asks for (and twice
// those), as pixels, so the first page needs neither an SVG engine nor a PNG decoder; QIcon
// scales them for other sizes.
QIcon drawnAhead(const QString& name) {
    QIcon icon;
    for (const int size : {16, 32}) {
        const QPixmap pixmap = storedPixels(name.toStdString(), size);
        if (!pixmap.isNull()) icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

Image::Image(QString name, QPixmap pixmap, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_pixmap(std::move(pixmap)) {}

Image::Image(QString name, QIcon icon, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_icon(std::move(icon)) {}

void Image::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_pixmap.isNull()) {
        painter.drawPixmap(rect(), m_pixmap);
        return;
    }
    m_icon.paint(&painter, rect());
}

QPixmap DecodePng(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Named and not guessed: a guess asks every image plugin in turn, loading each of them.
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QPixmap Pixels(std::string_view name, int size) {
    QPixmap pixmap = storedPixels(name, size);
    if (pixmap.isNull()) logMissing();
    return pixmap;
}

Image* NewImage(std::string_view fileName, std::string_view imageName, QWidget* parent) {
    if (auto bytes = compiledIn(fileName)) {
        QPixmap pixmap = DecodePng(*bytes);
        if (!pixmap.isNull()) return new Image(qs(imageName), pixmap, parent);
    }
    logMissing();
    return new Image(qs(imageName), themeIcon("error"), parent);
}

std::optional<Resource> NewResource(std::string_view fileName, std::string_view resourceName) {
    if (auto bytes = compiledIn(fileName)) return Resource{qs(resourceName), *bytes};
    logMissing();
    return std::nullopt;
}

QIcon themeIcon(std::string_view name) {
    initImageResources();
    const QString key = qs(name);
    auto& cache = iconCache();
    std::lock_guard guard(cache.lock);
    if (auto it = cache.icons.constFind(key); it != cache.icons.constEnd()) return *it;
    if (cache.icons.isEmpty()) qAddPostRoutine(clearIconCache);
    const QString path = QStringLiteral(":/icons/") + key + QStringLiteral(".svg");
    const bool known = !name.empty() && name.find('/') == std::string_view::npos && QFile::exists(path);
    QIcon icon = known ? drawnAhead(key) : QIcon();
    if (icon.isNull()) icon = QIcon(known ? path : QStringLiteral(":/icons/error.svg"));
    cache.icons.insert(key, icon);
    return icon;
}

}  // namespace app
