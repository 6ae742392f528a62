/*
 * Resolves the program's colour, size, font and icon names and applies them to the application.
 * myTheme looks a name up first in the fixed kColors or kSizes tables and, for any name not there,
 * asks standardColor or standardSize, which map it to a role of Qt's palette or a metric of the
 * current style. The colour-kind converters turn any AnyColor into 8-bit non-premultiplied NRGBA
 * by widening it to premultiplied 16-bit components and dividing the alpha back out. applyTheme
 * installs ThemeStyle, then writes table colours into the palette and the table's text size into
 * the application font.
 */
#include "app/kit/theme.h"

#include <array>
#include <string>
#include <utility>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>
#include <QStyle>

#include "app/kit/images.h"
#include "app/kit/themestyle.h"
#include "i18n/i18n.h"

namespace app {
namespace {

// One entry of kColors; Color compares the name exactly and takes the first match.
struct NamedColor {
    std::string_view name;
    NRGBA color;
};

// The same values serve the light and the dark variant.
constexpr std::array<NamedColor, 21> kColors{{
    {"background", {255, 255, 255, 255}},
    {"foreground", {39, 40, 42, 232}},
    {"primary", {0, 110, 176, 255}},
    {"button", {0, 0, 0, 0}},
    {"disabledButton", {229, 229, 229, 255}},
    {"disabled", {0, 0, 0, 66}},
    {"error", {244, 67, 54, 255}},
    {"success", {67, 244, 54, 255}},
    {"warning", {255, 152, 0, 255}},
    {"focus", {33, 150, 243, 127}},
    {"hover", {0, 0, 0, 15}},
    {"pressed", {0, 0, 0, 25}},
    {"selection", {0, 110, 230, 102}},
    {"shadow", {0, 0, 0, 51}},
    {"scrollBar", {0, 0, 0, 153}},
    {"separator", {229, 229, 229, 255}},
    {"inputBackground", {0, 0, 0, 25}},
    {"inputBorder", {229, 229, 229, 255}},
    {"placeholder", {136, 136, 136, 255}},
    {"menuBackground", {229, 229, 229, 255}},
    {"overlayBackground", {255, 255, 255, 255}},
}};

// Pixel sizes for the names the theme fixes; Font and applyTheme take the text size from "text"
// here (14), so standardSize's font-based "text" value is reached only by calling standardSize
// directly.
constexpr std::array<std::pair<std::string_view, float>, 8> kSizes{{
    {"text", 14},
    {"padding", 4},
    {"scrollBar", 16},
    {"scrollBarSmall", 3},
    {"separator", 1},
    {"helperText", 11},
    {"iconInline", 20},
    {"inputBorder", 2},
}};

// The top byte of a 16-bit component, truncated rather than rounded: 51400 (200 widened) gives
// 200, and 51398 gives 200 as well.
uint8_t hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

// Premultiplied 16-bit components of any colour kind.
struct Premul16 {
    // Each field holds at most 0xffff in 32 bits, so a product of two of them, at most 0xffff *
    // 0xffff, still fits without overflow.
    uint32_t r, g, b, a;
};

// Widens 8-bit values by multiplying by 0x101, so 0 stays 0 and 255 becomes 0xffff, then
// premultiplies the non-premultiplied kinds: NRGBA {200, 100, 0, 128} gives alpha 32896 and red
// 51400 * 32896 / 65535 = 25800. Grey kinds are opaque; alpha-only kinds become white at that
// alpha, every component equal to it. RGBA and RGBA64 are already premultiplied and are only
// widened.
Premul16 premultiplied(const AnyColor& c) {
    auto widen = [](uint8_t v) { return static_cast<uint32_t>(v) * 0x101; };
    return std::visit(
        [&](const auto& v) -> Premul16 {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, NRGBA>) {
                const uint32_t a = widen(v.A);
                return {widen(v.R) * a / 0xffff, widen(v.G) * a / 0xffff, widen(v.B) * a / 0xffff, a};
            } else if constexpr (std::is_same_v<T, NRGBA64>) {
                const uint32_t a = v.A;
                return {v.R * a / 0xffff, v.G * a / 0xffff, v.B * a / 0xffff, a};
            } else if constexpr (std::is_same_v<T, RGBA>) {
                return {widen(v.R), widen(v.G), widen(v.B), widen(v.A)};
            } else if constexpr (std::is_same_v<T, RGBA64>) {
                return {v.R, v.G, v.B, v.A};
            } else if constexpr (std::is_same_v<T, Gray>) {
                return {widen(v.Y), widen(v.Y), widen(v.Y), 0xffff};
            } else if constexpr (std::is_same_v<T, Gray16>) {
                return {v.Y, v.Y, v.Y, 0xffff};
            } else if constexpr (std::is_same_v<T, Alpha>) {
                return {widen(v.A), widen(v.A), widen(v.A), widen(v.A)};
            } else {
                // Only Alpha16 reaches this branch, the one variant kind not handled above.
                return {v.A, v.A, v.A, v.A};
            }
        },
        c);
}

// The light branch follows whichever style the application has at the moment of the call, and an
// empty default palette when there is none.
QPalette standardPalette(Variant variant) {
    if (variant == Variant::light) {
        if (auto* style = QApplication::style()) return style->standardPalette();
        return QPalette();
    }
    // Qt derives a whole palette from one button colour; a dark one gives the dark look.
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return dark;
}

}  // namespace

// Divides each premultiplied component by alpha and keeps the top byte: the red 25800 of the
// example above becomes 25800 * 65535 / 32896 = 51398, hence 200 again.
NRGBA unmultiplyAlpha(const AnyColor& c) {
    const Premul16 p = premultiplied(c);
    // Alpha 0 would divide by zero and alpha 0xffff would divide by one, so both keep the
    // components as they are; a fully transparent colour comes out {0, 0, 0, 0}.
    if (p.a == 0 || p.a == 0xffff) return {hi(p.r), hi(p.g), hi(p.b), hi(p.a)};
    return {hi(p.r * 0xffff / p.a), hi(p.g * 0xffff / p.a), hi(p.b * 0xffff / p.a), hi(p.a)};
}

// Non-premultiplied, grey and alpha kinds convert directly by taking top bytes; the premultiplied
// RGBA and RGBA64 reach the last branch and go through unmultiplyAlpha.
NRGBA ToNRGBA(const AnyColor& c) {
    return std::visit(
        [&](const auto& v) -> NRGBA {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, NRGBA>) {
                return v;
            } else if constexpr (std::is_same_v<T, NRGBA64>) {
                return {hi(v.R), hi(v.G), hi(v.B), hi(v.A)};
            } else if constexpr (std::is_same_v<T, Gray>) {
                return {v.Y, v.Y, v.Y, 255};
            } else if constexpr (std::is_same_v<T, Gray16>) {
                return {hi(v.Y), hi(v.Y), hi(v.Y), 255};
            } else if constexpr (std::is_same_v<T, Alpha>) {
                // An alpha-only colour is white at that opacity, the same result unmultiplyAlpha
                // gives for it.
                return {255, 255, 255, v.A};
            } else if constexpr (std::is_same_v<T, Alpha16>) {
                return {255, 255, 255, hi(v.A)};
            } else {
                return unmultiplyAlpha(c);
            }
        },
        c);
}

// toRgb first, so a QColor held in another colour model still yields its red, green and blue
// channels.
NRGBA ToNRGBA(const QColor& c) {
    const QColor rgb = c.toRgb();
    return {static_cast<uint8_t>(rgb.red()), static_cast<uint8_t>(rgb.green()), static_cast<uint8_t>(rgb.blue()),
            static_cast<uint8_t>(rgb.alpha())};
}

// Maps a theme name to a palette role; any name not listed, unknown ones included, gives the
// window text colour. Called through myTheme::Color, only the foregroundOn names,
// headerBackground, hyperlink and unknown names arrive here, since kColors holds the rest.
QColor standardColor(std::string_view name, Variant variant) {
    const QPalette p = standardPalette(variant);
    if (name == "foregroundOnPrimary" || name == "foregroundOnError" || name == "foregroundOnSuccess" ||
        name == "foregroundOnWarning")
        return p.color(QPalette::HighlightedText);
    if (name == "headerBackground") return p.color(QPalette::Window);
    if (name == "hyperlink") return p.color(QPalette::Link);
    if (name == "background" || name == "overlayBackground") return p.color(QPalette::Base);
    if (name == "primary" || name == "selection" || name == "focus") return p.color(QPalette::Highlight);
    if (name == "button") return p.color(QPalette::Button);
    if (name == "placeholder") return p.color(QPalette::PlaceholderText);
    if (name == "disabled") return p.color(QPalette::Disabled, QPalette::WindowText);
    if (name == "shadow") return p.color(QPalette::Shadow);
    if (name == "separator" || name == "inputBorder") return p.color(QPalette::Mid);
    if (name == "menuBackground" || name == "inputBackground") return p.color(QPalette::AlternateBase);
    return p.color(QPalette::WindowText);
}

// Text sizes scale the application font's actual pixel size, e.g. 14 gives 11.2 for helperText and
// 23.8 for headingText; spacing sizes come from the style's metrics, with the listed fallback when
// no style exists. Unknown names give 0.
float standardSize(std::string_view name) {
    const QStyle* style = QApplication::style();
    auto metric = [&](QStyle::PixelMetric m, int fallback) {
        return static_cast<float>(style != nullptr ? style->pixelMetric(m) : fallback);
    };
    const float text = static_cast<float>(QFontInfo(QApplication::font()).pixelSize());
    if (name == "text") return text;
    if (name == "helperText" || name == "captionText") return text * 0.8F;
    if (name == "headingText") return text * 1.7F;
    if (name == "subHeadingText") return text * 1.3F;
    if (name == "padding" || name == "lineSpacing") return metric(QStyle::PM_LayoutHorizontalSpacing, 6);
    if (name == "innerPadding") return metric(QStyle::PM_LayoutLeftMargin, 9);
    if (name == "scrollBar") return metric(QStyle::PM_ScrollBarExtent, 16);
    // The fallback slider minimum of 3 gives 0.75.
    if (name == "scrollBarSmall") return metric(QStyle::PM_ScrollBarSliderMin, 3) / 4;
    if (name == "separator") return 1;
    if (name == "iconInline") return metric(QStyle::PM_SmallIconSize, 16);
    if (name == "inputBorder" || name == "inputRadius" || name == "selectionRadius")
        return metric(QStyle::PM_DefaultFrameWidth, 2);
    return 0;
}

// The variant only matters for names missing from kColors.
QColor myTheme::Color(std::string_view name, Variant variant) const {
    for (const auto& c : kColors)
        if (c.name == name) return toQColor(c.color);
    return standardColor(name, variant);
}

float myTheme::Size(std::string_view name) const {
    for (const auto& [n, v] : kSizes)
        if (n == name) return v;
    return standardSize(name);
}

// Only Monospace, Bold, Italic and Underline are read; Symbol and TabWidth have no effect here.
// The pixel size replaces whatever size the fixed or application font had.
QFont myTheme::Font(TextStyle style) const {
    QFont f = style.Monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    f.setPixelSize(static_cast<int>(Size("text")));
    f.setBold(style.Bold);
    f.setItalic(style.Italic);
    f.setUnderline(style.Underline);
    return f;
}

QIcon myTheme::Icon(std::string_view name) const { return themeIcon(name); }

// The style is set before the palette is built, so the palette starts from the theme style's
// standard palette; a second call keeps the installed ThemeStyle instead of making another.
void applyTheme(QApplication& app) {
    const myTheme t;
    // Our own style draws the theme's widgets: no style sheet to parse and resolve per widget.
    if (qobject_cast<ThemeStyle*>(QApplication::style()) == nullptr) QApplication::setStyle(new ThemeStyle);
    QPalette p = app.style()->standardPalette();
    // Active and Inactive get the same colours, so a window that loses focus looks the same.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, t.Color("background"));
        p.setColor(group, QPalette::Base, t.Color("background"));
        p.setColor(group, QPalette::WindowText, t.Color("foreground"));
        p.setColor(group, QPalette::Text, t.Color("foreground"));
        p.setColor(group, QPalette::ButtonText, t.Color("foreground"));
        p.setColor(group, QPalette::Button, t.Color("background"));
        p.setColor(group, QPalette::Highlight, t.Color("selection"));
        p.setColor(group, QPalette::PlaceholderText, t.Color("placeholder"));
        p.setColor(group, QPalette::Link, t.Color("primary"));
        p.setColor(group, QPalette::ToolTipBase, t.Color("menuBackground"));
        p.setColor(group, QPalette::ToolTipText, t.Color("foreground"));
    }
    // Only the three text roles get a disabled colour; the other disabled roles keep the standard
    // palette's values.
    p.setColor(QPalette::Disabled, QPalette::WindowText, t.Color("disabled"));
    p.setColor(QPalette::Disabled, QPalette::Text, t.Color("disabled"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, t.Color("disabled"));
    app.setPalette(p);
    // Only the pixel size changes; the family and other attributes of the application font stay.
    QFont font = app.font();
    font.setPixelSize(static_cast<int>(t.Size("text")));
    app.setFont(font);
}

// The catalog key is "icon." plus the name, e.g. "icon.copy"; when i18n::T hands back the key
// itself, taken here as no translation, the bare icon name is shown.
QString iconLabel(std::string_view iconName) {
    // The screen reader's names (and the tooltips) of our icon-only buttons: catalog texts.
    const std::string key = "icon." + std::string(iconName);
    const std::string text = i18n::T(key);
    if (text == key) return QString::fromUtf8(iconName.data(), static_cast<qsizetype>(iconName.size()));
    return QString::fromStdString(text);
}

}  // namespace app
