#include "app/kit/images.h"

#include <QFile>
#include <QPainter>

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

Image* NewImage(std::string_view fileName, std::string_view imageName, QWidget* parent) {
    if (auto bytes = compiledIn(fileName)) {
        QPixmap pixmap;
        if (pixmap.loadFromData(*bytes, "PNG")) return new Image(qs(imageName), pixmap, parent);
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
    const QString path = QStringLiteral(":/icons/") + qs(name) + QStringLiteral(".svg");
    if (name.empty() || name.find('/') != std::string_view::npos || !QFile::exists(path))
        return QIcon(QStringLiteral(":/icons/error.svg"));
    return QIcon(path);
}

}  // namespace app
