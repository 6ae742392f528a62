#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace app {

// Bytes of a compiled-in file under a name of their own.
struct Resource {
    QString name;
    QByteArray bytes;
};

// A picture that fills its widget's rectangle, drawn smoothly at any size.
class Image : public QWidget {
    Q_OBJECT
public:
    Image(QString name, QPixmap pixmap, QWidget* parent = nullptr);
    Image(QString name, QIcon icon, QWidget* parent = nullptr);

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] bool isFallback() const { return m_pixmap.isNull(); }
    [[nodiscard]] const QPixmap& pixmap() const { return m_pixmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QPixmap m_pixmap;
    QIcon m_icon;
};

// The compiled-in picture `fileName` (exact, case-sensitive); the "error" icon and a log line when missing.
[[nodiscard]] Image* NewImage(std::string_view fileName, std::string_view imageName, QWidget* parent = nullptr);
// The compiled-in file's bytes, or nullopt and a log line when missing.
[[nodiscard]] std::optional<Resource> NewResource(std::string_view fileName, std::string_view resourceName);

// PNG bytes decoded by the built-in reader alone (no image plugin is loaded); null when broken.
[[nodiscard]] QPixmap DecodePng(const QByteArray& bytes);

// The compiled-in pixels of a square picture a start shows (":/pixels/<name>-<size>.rgba", 8-bit
// RGBA with straight alpha), ready without decoding; null when missing or of the wrong length.
[[nodiscard]] QPixmap Pixels(std::string_view name, int size);

// One icon of our own set by its theme name; unknown names give the "error" icon. Every call
// for a name shares one icon, drawn once per size.
[[nodiscard]] QIcon themeIcon(std::string_view name);

}  // namespace app
