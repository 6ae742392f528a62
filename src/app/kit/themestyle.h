#pragma once

#include <memory>

#include <QProxyStyle>

namespace app {

// The theme's look on top of the platform style: push buttons by their "importance" property, line
// edits, toolbars and their buttons, menus, the window root and the pop-up panel, drawn in myTheme's
// colours with its paddings. Qt parses no style sheet for any of it, which keeps start-up cheap.
//
// Push buttons: "importance" high, danger or low (unset: medium); a flat button has neither frame
// nor padding; a button whose "clickArea" property is true draws nothing (it lies over a picture).
class ThemeStyle : public QProxyStyle {
    Q_OBJECT

public:
    ThemeStyle();

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

    [[nodiscard]] int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                                  const QWidget* widget = nullptr) const override;
    [[nodiscard]] QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                         const QWidget* widget) const override;
    [[nodiscard]] QRect subElementRect(SubElement element, const QStyleOption* option,
                                       const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    mutable std::unique_ptr<QStyle> m_flatItems;  // draws menu items; made when the first menu shows
};

}  // namespace app
