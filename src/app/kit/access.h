#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace app {

class FormEntry;
class ModalPopup;

// Makes the program's own containers read as what they are: the window a frame named by its
// title that shows only the open pop-up while there is one, and each pop-up a modal dialog (an
// alert where it reports an error). Safe to call more than once.
void installAccessibility();

// The words of a Markdown text without its markup, as a screen reader should say them.
[[nodiscard]] QString plainFromMarkdown(const QString& markdown);

// The words a label shows, without Markdown markup.
[[nodiscard]] QString labelWords(const QLabel* label);

// What a screen reader says of a pop-up: its title as name, its message as description, and
// whether it reads as an alert (errors) rather than a dialog.
void describePopup(ModalPopup* popup, const QString& title, const QString& message, bool alert = false);

// Names a field for a screen reader and keeps its description the message the form shows under
// it (a PIN rule, a mismatch), else `base`.
void describeEntry(FormEntry* entry, const QString& name, const QString& base = QString());

// Tells a screen reader that `widget`'s description changed to `text` (an event only while it differs).
void announceDescription(QWidget* widget, const QString& text);

}  // namespace app
