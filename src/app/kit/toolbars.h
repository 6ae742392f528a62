#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QLabel>
#include <QString>
#include <QToolBar>

#include "global/error.h"

namespace app {

class Window;

// Lets Tab reach the toolbar's icon actions (a toolbar keeps its buttons off the keyboard), so
// that back, settings, add and copy are pressed with Enter or Space like the page's buttons.
void keyboardReachable(QToolBar* bar);

// A toolbar item showing `text` centred and bold.
[[nodiscard]] QLabel* newToolbarLabel(const QString& text, QWidget* parent = nullptr);

// A back arrow and a title; `onBack` runs on the arrow.
[[nodiscard]] QToolBar* goBackToolBar(const QString& title, std::function<void()> onBack);
// The error page's toolbar: back (runs `onBack`) and copy (puts `copyText` on the clipboard and
// flashes "copied" for `flashDuration`).
[[nodiscard]] QToolBar* goErrToolBar(const QString& copyText, std::function<void()> onBack, Window* window,
                                     std::chrono::milliseconds flashDuration);
// Makes the error page the window's content: `message`, the error's own text under it, and the
// toolbar above whose back arrow runs `onBack`.
void errorPage(const QString& message, const std::optional<global::Error>& error, std::function<void()> onBack,
               Window* window, std::chrono::milliseconds flashDuration);

}  // namespace app
