#pragma once

#include <QLabel>
#include <QString>

namespace app {

// A toolbar item showing `text` centred and bold.
[[nodiscard]] QLabel* newToolbarLabel(const QString& text, QWidget* parent = nullptr);

}  // namespace app
