#pragma once

#include <string_view>

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

namespace app {

[[nodiscard]] QString qs(std::string_view text);
// The catalog text of `key` in the current language.
[[nodiscard]] QString catalog(std::string_view key);

// A heading given in Markdown ("#", "##" or "###" first); `wrap`: wrapped at word boundaries.
// text() is the heading's words when it is drawn as plain text (one line of plain words).
[[nodiscard]] QLabel* markdownLabel(const QString& text, QWidget* parent, bool wrap = false);
// A plain label wrapped at word boundaries.
[[nodiscard]] QLabel* wrapLabel(const QString& text, Qt::Alignment align, bool bold, QWidget* parent);
// Places a child of a container without layout. A label grows (a wrapped one downwards, an
// unwrapped one to the right) when its text needs more room than the box holds, so nothing is cut off.
void place(QWidget* widget, QRect box);
// Grows a placed label again after its text changed.
void refit(QLabel* label);
// A text from outside (a server's message or description) as a label may lay it out: its first
// `most` UTF-16 units and an ellipsis when longer, never splitting a character. Megabytes of
// wrapped text would freeze the window for seconds while it is laid out.
[[nodiscard]] QString shownText(const QString& text, qsizetype most = 2000);

// low: drawn without a fill, for the less likely choice of a pair.
enum class Importance { low, medium, high, danger };
[[nodiscard]] QPushButton* button(const QString& text, Importance importance, QWidget* parent);
// A button drawn over a light grey rectangle of the same size.
[[nodiscard]] QWidget* backedButton(QPushButton* btn, QSize size, QWidget* parent);
// A page: `top` (a toolbar) over `body`, which takes the rest of the height.
[[nodiscard]] QWidget* pageWithToolbar(QWidget* top, QWidget* body);
// An empty widget that takes the free width of a row.
[[nodiscard]] QWidget* hSpacer(QWidget* parent);

}  // namespace app
