#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "app/kit/popup.h"

namespace app {

class Window;

// A confirmation dialog over the window: a bold title, the content, and a dismiss and a confirm
// button side by side. `answered` gets true for confirm, false for dismiss, after the dialog hid;
// the dialog is deleted afterwards.
ModalPopup* showConfirmDialog(const QString& title, const QString& confirm, const QString& dismiss, QWidget* content,
                              std::function<void(bool)> answered, Window* window);

}  // namespace app
