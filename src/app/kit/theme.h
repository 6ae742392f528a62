#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QApplication;

namespace app {

// 8-bit red, green, blue and alpha, not premultiplied.
struct NRGBA {
    uint8_t R = 0, G = 0, B = 0, A = 0;
    friend bool operator==(const NRGBA&, const NRGBA&) = default;
};

// The colour kinds ToNRGBA tells apart. RGBA and RGBA64 are premultiplied by alpha.
struct NRGBA64 {
    uint16_t R = 0, G = 0, B = 0, A = 0;
};
struct RGBA {
    uint8_t R = 0, G = 0, B = 0, A = 0;
};
struct RGBA64 {
    uint16_t R = 0, G = 0, B = 0, A = 0;
};
struct Gray {
    uint8_t Y = 0;
};
struct Gray16 {
    uint16_t Y = 0;
};
struct Alpha {
    uint8_t A = 0;
};
struct Alpha16 {
    uint16_t A = 0;
};
using AnyColor = std::variant<NRGBA, NRGBA64, Gray, Gray16, Alpha, Alpha16, RGBA, RGBA64>;

// Any colour as 8-bit non-premultiplied components.
[[nodiscard]] NRGBA ToNRGBA(const AnyColor& c);
[[nodiscard]] NRGBA ToNRGBA(const QColor& c);
// The general rule: undo the premultiplication of the colour's 16-bit components.
[[nodiscard]] NRGBA unmultiplyAlpha(const AnyColor& c);

[[nodiscard]] inline QColor toQColor(NRGBA c) { return QColor(c.R, c.G, c.B, c.A); }

// Connection state colours of push servers.
inline constexpr NRGBA blue{0, 110, 176, 255};
inline constexpr NRGBA red{204, 0, 0, 255};
inline constexpr NRGBA gray{165, 165, 165, 165};

enum class Variant { light, dark };

struct TextStyle {
    bool Bold = false;
    bool Italic = false;
    bool Monospace = false;
    bool Symbol = false;
    int TabWidth = 0;
    bool Underline = false;
};

// The program's light theme. Names it does not fix fall back to Qt's standard values.
struct myTheme {
    [[nodiscard]] QColor Color(std::string_view name, Variant variant = Variant::light) const;
    [[nodiscard]] QFont Font(TextStyle style) const;
    // Our own compiled-in icon set; an unknown name gives the "error" icon.
    [[nodiscard]] QIcon Icon(std::string_view name) const;
    [[nodiscard]] float Size(std::string_view name) const;
};

// Qt's own value for a theme colour or size name (used for names the theme does not fix).
[[nodiscard]] QColor standardColor(std::string_view name, Variant variant);
[[nodiscard]] float standardSize(std::string_view name);

// Sets the style, palette and font derived from myTheme on the application.
void applyTheme(QApplication& app);

// Accessible name and tooltip of an icon-only button, in the current language.
[[nodiscard]] QString iconLabel(std::string_view iconName);

}  // namespace app
