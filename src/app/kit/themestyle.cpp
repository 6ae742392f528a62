/*
 * Draws the program's own look for push buttons, tool buttons, line edits, tool bars, menus and a
 * few named panels, and hands everything else to the QProxyStyle base. A push button's fill,
 * frame, text colour and padding all come from buttonLook, computed from the option's state, the
 * widget's "importance" and "clickArea" properties and its flatness; pixelMetric,
 * sizeFromContents, subElementRect and drawControl each ask it again, so the size a button asks
 * for and the rectangle its label is drawn in agree. Line edits likewise share entryMargins
 * between their size and their contents rectangle. paintBox and paintFrame draw every rounded box
 * here.
 */
#include "app/kit/themestyle.h"

#include <cmath>

#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>
#include <QToolButton>

#include "app/kit/theme.h"

namespace app {
namespace {

// Default corner radius of paintBox, shared by buttons, line edits, pop-up panels and tool button
// highlights.
constexpr int kRadius = 4;
// Toolbar: the room around and between its items.
constexpr int kToolBarPadding = 4;
// Room between neighbouring toolbar items, returned as PM_ToolBarItemSpacing.
constexpr int kToolBarSpacing = 4;
// Room on each side of a tool button's label: sizeFromContents adds it and drawComplexControl
// takes it off again, so both must use this one value.
constexpr int kToolButtonPadding = 4;
// Line edits: the text's distance from the frame.
constexpr int kEntryPaddingV = 6;

// Always the light variant, with a new myTheme for every lookup.
QColor color(std::string_view name) { return myTheme{}.Color(name); }
int padding() { return static_cast<int>(myTheme{}.Size("padding")); }
// `top`, translucent, as it shows over the opaque `base`.
QColor over(const QColor& base, const QColor& top) {
    const double a = top.alphaF();
    auto mix = [a](int b, int t) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
    return {mix(base.red(), top.red()), mix(base.green(), top.green()), mix(base.blue(), top.blue())};
}
// Two pixels from kSizes, used as the line edit's frame width and as the width of a tool button's
// focus frame.
int entryBorder() { return static_cast<int>(myTheme{}.Size("inputBorder")); }

// A rounded box: its fill, then a frame of `border` pixels drawn inside the rectangle.
struct Box {
    QColor fill;  // invalid: no fill
    // Frame width in pixels; 0 draws no frame.
    int border = 0;
    // Frame colour; an invalid one draws no frame either.
    QColor frame;
};

// The frame is drawn as four straight edges and eight half-corner arcs, so that a translucent
// frame darkens slightly where the pieces meet, as our earlier look did.
void paintFrame(QPainter* p, const QRectF& r, int bw, int radius, const QColor& c) {
    // The arc pen is centred on its ellipse, so the ellipse is inset by half the pen and shrunk to
    // diameter 2 * radius - bw: with radius 4 and bw 1 it spans 0.5 to 7.5, and the stroke's outer
    // edge lies on the rectangle's edge.
    const qreal half = bw / 2.0;
    const qreal d = 2.0 * radius - bw;
    const qreal x = r.x(), y = r.y(), right = r.x() + r.width(), bottom = r.y() + r.height();
    auto edge = [&](const QRectF& e) {
        p->setPen(Qt::NoPen);
        p->setBrush(c);
        p->drawRect(e);
    };
    // Angles are in Qt's sixteenths of a degree, counter-clockwise from three o'clock; each 90
    // degree corner is split into two 45 degree halves, one drawn beside each edge it joins.
    auto arc = [&](const QRectF& ellipse, int start, int span) {
        // Square corners need no arcs: with radius 0 each straight edge runs the full side length,
        // and the edges overlap at the corners.
        if (radius <= 0) return;
        QPen pen(c, bw, Qt::SolidLine, Qt::SquareCap);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawArc(ellipse, start * 16, span * 16);
    };
    // Bottom, right, left, top, each with its two half corners.
    edge(QRectF(x + radius, bottom - bw, r.width() - 2 * radius, bw));
    arc(QRectF(x + half, bottom - 2 * radius + half, d, d), -90, -45);
    arc(QRectF(right - 2 * radius + half, bottom - 2 * radius + half, d, d), -90, 45);
    edge(QRectF(right - bw, y + radius, bw, r.height() - 2 * radius));
    arc(QRectF(right - 2 * radius + half, y + half, d, d), 45, -45);
    arc(QRectF(right - 2 * radius + half, bottom - 2 * radius + half, d, d), 315, 45);
    edge(QRectF(x, y + radius, bw, r.height() - 2 * radius));
    arc(QRectF(x + half, y + half, d, d), 135, 45);
    arc(QRectF(x + half, bottom - 2 * radius + half, d, d), 180, 45);
    edge(QRectF(x + radius, y, r.width() - 2 * radius, bw));
    arc(QRectF(x + half, y + half, d, d), 135, -45);
    arc(QRectF(right - 2 * radius + half, y + half, d, d), 45, 45);
}

void paintBox(QPainter* p, const QRect& rect, const Box& box, int radius = kRadius) {
    // Corners that do not fit are square.
    if (2 * radius > rect.width() || 2 * radius > rect.height()) radius = 0;
    // save and restore keep the pen, brush and render hints set here from reaching the caller's
    // later drawing.
    p->save();
    // An invalid or fully transparent fill is skipped; the "button" colour has alpha 0, so a
    // resting medium button draws only its frame, and a resting low one, with an invalid fill,
    // nothing under its text.
    if (box.fill.isValid() && box.fill.alpha() > 0) {
        if (radius > 0) {
            const qreal half = box.border / 2.0;
            QPainterPath path;
            // The fill is inset by half the border and its radii shrink by the same, so its edge
            // lies under the middle of the frame rather than past its rounded outer corners.
            path.addRoundedRect(QRectF(rect).adjusted(half, half, -half, -half), radius - half, radius - half);
            p->setRenderHint(QPainter::Antialiasing);
            p->fillPath(path, box.fill);
        } else {
            p->fillRect(rect, box.fill);
        }
    }
    if (box.border > 0 && box.frame.isValid()) {
        // Antialiasing only for rounded frames, so a square frame stays on whole pixels.
        p->setRenderHint(QPainter::Antialiasing, radius > 0);
        paintFrame(p, QRectF(rect), box.border, radius, box.frame);
    }
    p->restore();
}

// The four looks of a push button, chosen from the widget's "importance" property by importanceOf.
enum class Importance { low, medium, high, danger };

// A missing property, any other string or a null widget all give medium.
Importance importanceOf(const QWidget* w) {
    const QString value = w != nullptr ? w->property("importance").toString() : QString();
    if (value == QLatin1String("high")) return Importance::high;
    if (value == QLatin1String("danger")) return Importance::danger;
    if (value == QLatin1String("low")) return Importance::low;
    return Importance::medium;
}

// The QPushButton's own flag when there is one, otherwise the option's Flat feature, e.g. for a
// button option measured without a widget.
bool isFlat(const QStyleOption* option, const QWidget* w) {
    if (const auto* b = qobject_cast<const QPushButton*>(w)) return b->isFlat();
    const auto* o = qstyleoption_cast<const QStyleOptionButton*>(option);
    return o != nullptr && (o->features & QStyleOptionButton::Flat);
}

// A "clickArea" push button draws nothing (see drawControl) and gets no frame in buttonLook.
bool isClickArea(const QWidget* w) { return w != nullptr && w->property("clickArea").toBool(); }

struct ButtonLook {
    Box box;
    QColor text;
    QMargins padding;
};

// Padding is twice the theme padding across and once down, (8, 4, 8, 4) with padding 4, and none
// for a flat button. High and danger do not tell pressed from hover; medium prefers pressed over
// hover.
ButtonLook buttonLook(const QStyleOption* option, const QWidget* w) {
    const QStyle::State s = option->state;
    const bool disabled = !(s & QStyle::State_Enabled);
    const bool hover = s & QStyle::State_MouseOver;
    const bool pressed = s & QStyle::State_Sunken;
    const Importance importance = importanceOf(w);
    const bool flat = isFlat(option, w);
    ButtonLook look;
    const int pad = flat ? 0 : padding();
    look.padding = QMargins(2 * pad, pad, 2 * pad, pad);
    look.text = color("foreground");
    // Disabled buttons of every importance look the same and have no frame, so a medium button's
    // frame pixel is counted only while it is enabled.
    if (disabled) {
        look.box.fill = color("disabledButton");
        look.text = color("disabled");
        return look;
    }
    switch (importance) {
        case Importance::high:
        case Importance::danger: {
            const bool high = importance == Importance::high;
            look.box.fill =
                hover ? (high ? QColor(0, 96, 156) : QColor(224, 57, 44)) : color(high ? "primary" : "error");
            look.text = Qt::white;
            break;
        }
        case Importance::low:
            // The text alone; a tint under the pointer.
            look.box.fill = hover ? color("hover") : QColor();
            break;
        case Importance::medium:
            look.box.fill = pressed ? color("pressed") : hover ? color("hover") : color("button");
            // The translucent one-pixel frame marks only raised medium buttons; flat and
            // click-area ones stay frameless.
            if (!flat && !isClickArea(w)) {
                look.box.border = 1;
                look.box.frame = QColor(0, 0, 0, 40);
            }
            break;
    }
    return look;
}

// The button's rectangle minus padding and frame: a 100 x 30 raised medium button leaves 82 x 20
// for its label, the inverse of sizeFromContents.
QRect buttonContents(const QStyleOption* option, const QWidget* w) {
    const ButtonLook look = buttonLook(option, w);
    const int b = look.box.border;
    return option->rect.marginsRemoved(look.padding + QMargins(b, b, b, b));
}

bool isEntry(const QWidget* w) { return qobject_cast<const QLineEdit*>(w) != nullptr; }

// With padding 4 and border 2: 10 pixels left and right, 8 above and below.
QMargins entryMargins() {
    const int b = entryBorder();
    return {2 * padding() + b, kEntryPaddingV + b, 2 * padding() + b, kEntryPaddingV + b};
}

}  // namespace

ThemeStyle::ThemeStyle() { setObjectName(QStringLiteral("corvane")); }

void ThemeStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // WA_Hover makes the widget repaint as the pointer enters and leaves, so the hover fills of
    // buttonLook and drawComplexControl show and go at once.
    if (qobject_cast<QPushButton*>(widget) != nullptr || qobject_cast<QToolButton*>(widget) != nullptr)
        widget->setAttribute(Qt::WA_Hover);
    if (isEntry(widget)) {
        // The hint in an empty entry: the text colour at half its opacity.
        QColor hint = color("foreground");
        // Foreground alpha 232 becomes 116; the +1 rounds an odd alpha up.
        hint.setAlpha((hint.alpha() + 1) / 2);
        QPalette palette = widget->palette();
        // Set only when different, so polishing the same entry again does not set its palette
        // anew.
        if (palette.color(QPalette::PlaceholderText) != hint) {
            palette.setColor(QPalette::PlaceholderText, hint);
            widget->setPalette(palette);
        }
    }
}

// Zero shift, margin and default indicator keep a pressed label in place and a default button the
// same size as the rest; frame widths match what this style paints.
int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    const bool button = qobject_cast<const QPushButton*>(widget) != nullptr;
    const bool toolButton = qobject_cast<const QToolButton*>(widget) != nullptr;
    switch (metric) {
        case PM_ButtonShiftHorizontal:
        case PM_ButtonShiftVertical:
        case PM_ButtonMargin:
        case PM_ButtonDefaultIndicator:
            if (button || toolButton || isEntry(widget)) return 0;
            break;
        case PM_MenuButtonIndicator:
            if (toolButton) return 0;
            break;
        case PM_DefaultFrameWidth:
            // Needs the option for the state: a raised enabled medium button reports 1, every
            // other look 0.
            if (button && option != nullptr) return buttonLook(option, widget).box.border;
            if (isEntry(widget)) return entryBorder();
            if (toolButton || qobject_cast<const QToolBar*>(widget) != nullptr) return 0;
            break;
        // The tool bar's frame width is its padding around the items.
        case PM_ToolBarFrameWidth:
            return kToolBarPadding;
        case PM_ToolBarItemMargin:
            return 0;
        case PM_ToolBarItemSpacing:
            return kToolBarSpacing;
        default:
            break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                   const QWidget* widget) const {
    switch (type) {
        case CT_PushButton:
            if (option != nullptr) {
                const ButtonLook look = buttonLook(option, widget);
                const int b = look.box.border;
                // The exact margins buttonContents removes: a 60 x 16 label gives a 78 x 26 raised
                // medium button.
                return contents.grownBy(look.padding + QMargins(b, b, b, b));
            }
            break;
        case CT_ToolButton: {
            // Qt's tool button leaves three pixels of air around its icon.
            const int pad = kToolButtonPadding;
            // A 16 x 16 icon gives 27 x 27: three pixels of air plus the padding on both sides.
            return contents + QSize(3 + 2 * pad, 3 + 2 * pad);
        }
        case CT_LineEdit:
            // With entryMargins, 100 x 16 of text grows to 120 x 32.
            if (isEntry(widget)) return contents.grownBy(entryMargins());
            break;
        default:
            break;
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

QRect ThemeStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    switch (element) {
        // The focus rectangle equals the contents rectangle, so the focus frame CE_PushButton
        // draws sits inside the padding; visualRect mirrors it for right-to-left layouts.
        case SE_PushButtonContents:
        case SE_PushButtonFocusRect:
            if (qstyleoption_cast<const QStyleOptionButton*>(option) != nullptr)
                return visualRect(option->direction, option->rect, buttonContents(option, widget));
            break;
        case SE_LineEditContents:
            if (isEntry(widget)) return visualRect(option->direction, option->rect, option->rect - entryMargins());
            break;
        default:
            break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    switch (element) {
        case PE_PanelLineEdit:
            if (isEntry(widget)) {
                // A focused entry takes the primary colour for its frame, others the input border
                // colour.
                const bool focus = option->state & State_HasFocus;
                paintBox(painter, option->rect,
                         {color("inputBackground"), entryBorder(), color(focus ? "primary" : "inputBorder")});
                return;
            }
            break;
        case PE_Widget:
            if (widget != nullptr) {
                // Only widgets with these object names get these backgrounds; other plain widgets
                // fall through to the base style.
                const QString& name = widget->objectName();
                if (name == QLatin1String("windowRoot")) {
                    painter->fillRect(option->rect, color("background"));
                    return;
                }
                if (name == QLatin1String("popupPanel")) {
                    // The pop-up panel: overlay background inside a one-pixel, separator-coloured
                    // rounded frame.
                    paintBox(painter, option->rect, {color("overlayBackground"), 1, color("separator")});
                    return;
                }
                if (name == QLatin1String("buttonBacking")) {
                    // A rounded fill with no frame.
                    paintBox(painter, option->rect, {QColor(217, 217, 214), 0, {}});
                    return;
                }
            }
            break;
        case PE_PanelMenu:
            if (qobject_cast<const QMenu*>(widget) != nullptr) {
                // The menu's whole background; unselected items draw transparent over it (see
                // CE_MenuItem), and CE_MenuEmptyArea adds nothing.
                painter->fillRect(option->rect, color("menuBackground"));
                return;
            }
            break;
        case PE_FrameMenu:
            // The panel is the whole menu: no frame.
            if (qobject_cast<const QMenu*>(widget) != nullptr) return;
            break;
        default:
            break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    switch (element) {
        case CE_PushButton:
            // A click-area button paints nothing at all, no bevel, label or focus frame, so only
            // the widgets under it show.
            if (isClickArea(widget)) return;
            // Qt's generic order: bevel, label in the contents rectangle, focus frame in it; the
            // platform style would draw its own focus frame around the whole button.
            QCommonStyle::drawControl(element, option, painter, widget);  // NOLINT(bugprone-parent-virtual-call)
            return;
        case CE_PushButtonBevel:
            if (qstyleoption_cast<const QStyleOptionButton*>(option) != nullptr) {
                // The same box buttonLook sized the button for, over the whole button rectangle.
                paintBox(painter, option->rect, buttonLook(option, widget).box);
                return;
            }
            break;
        case CE_PushButtonLabel:
            if (const auto* o = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton label(*o);
                // The label is drawn from a copy of the option with ButtonText replaced, so white
                // text on high and danger buttons leaves the widget's palette alone.
                label.palette.setColor(QPalette::ButtonText, buttonLook(option, widget).text);
                QProxyStyle::drawControl(element, &label, painter, widget);
                return;
            }
            break;
        case CE_ToolBar:
            if (qobject_cast<const QToolBar*>(widget) != nullptr) {
                const QRect& r = option->rect;
                painter->fillRect(r, color("background"));
                // r.bottom() is the last pixel row inside the rectangle, so the separator is the
                // tool bar's own bottom row.
                painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), color("separator"));
                return;
            }
            break;
        case CE_MenuEmptyArea:
            // Nothing to draw: PE_PanelMenu has already filled the whole menu.
            if (qobject_cast<const QMenu*>(widget) != nullptr) return;
            break;
        case CE_MenuItem:
            if (const auto* o = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
                o != nullptr && qobject_cast<const QMenu*>(widget) != nullptr) {
                // The menu's grey shows through; the item under the pointer or the arrow keys is
                // marked with the theme's hover shade over it, its text in the usual colour.
                QStyleOptionMenuItem item(*o);
                const QColor bg = color("menuBackground");
                for (auto role : {QPalette::Button, QPalette::Window}) item.palette.setColor(role, bg);
                item.palette.setColor(QPalette::Highlight, over(bg, color("hover")));
                item.palette.setColor(QPalette::HighlightedText, color("foreground"));
                // The classic style shades items from Light, Midlight, Dark and Shadow; deriving
                // them from the menu grey keeps those shades in its tone.
                item.palette.setColor(QPalette::Light, bg.lighter(115));
                item.palette.setColor(QPalette::Midlight, bg.lighter(107));
                item.palette.setColor(QPalette::Dark, bg.darker(150));
                item.palette.setColor(QPalette::Shadow, bg.darker(300));
                // An unselected item gets a transparent background, so only the marked one is
                // painted.
                if (!(o->state & State_Selected)) {
                    item.palette.setColor(QPalette::Window, Qt::transparent);
                    item.palette.setColor(QPalette::Button, Qt::transparent);
                }
                // Drawn flat, as the classic style does: no outline around the marked item.
                if (m_flatItems == nullptr) m_flatItems.reset(QStyleFactory::create(QStringLiteral("Windows")));
                if (m_flatItems != nullptr) {
                    m_flatItems->drawControl(element, &item, painter, widget);
                    return;
                }
                QProxyStyle::drawControl(element, &item, painter, widget);
                return;
            }
            break;
        default:
            break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (control == CC_ToolButton) {
        if (const auto* o = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            const bool pressed = o->state & State_Sunken;
            const bool hover = o->state & State_MouseOver;
            // Pressed wins over hover; the fill has no frame.
            if (pressed || hover) paintBox(painter, o->rect, {color(pressed ? "pressed" : "hover"), 0, {}});
            // Reached with Tab (a click gives it no focus): framed in the theme's focus colour.
            if (o->state & State_HasFocus) paintBox(painter, o->rect, {QColor(), entryBorder(), color("focus")});
            QStyleOptionToolButton label(*o);
            const int pad = kToolButtonPadding;
            // The label loses kToolButtonPadding on each side, the padding sizeFromContents added.
            label.rect = o->rect.adjusted(pad, pad, -pad, -pad);
            // Only the label comes from the base style; its own tool button panel and menu arrow
            // are not drawn.
            QProxyStyle::drawControl(CE_ToolButtonLabel, &label, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

}  // namespace app
