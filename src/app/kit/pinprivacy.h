#pragma once

#include <optional>

#include <QVariant>

class QWidget;
class QObject;
class QPlainTextEdit;

namespace app {

// Keeps what is typed into a PIN field inside the process. An input method would otherwise be
// sent the field's text (Wayland's text-input protocol forwards it to the input-method program)
// and the accessibility bus would carry every typed character in its text-changed events, to
// any program of the session that listens.
//
// The field answers every input-method query with "disabled, no text" (its class asks
// pinInputMethodAnswer first: a line edit says "enabled" whatever its attribute), and its hints
// say hidden, sensitive, no prediction. Its accessible object keeps the password role and reports only mask
// characters, as do the text events it sends: a screen reader still says that a character was
// typed or removed, never which.
void guardPinField(QWidget* field);
// Puts the hints and the input-method attribute back after the field changed them itself (a
// line edit resets both whenever its echo mode changes: the eye button).
void reapplyPinFieldHints(QWidget* field);
// The answer a PIN field gives to an input-method query in place of its own, or nullopt where
// its own answer gives nothing away (its position on the screen, its font).
[[nodiscard]] std::optional<QVariant> pinInputMethodAnswer(Qt::InputMethodQuery query);
// Whether `object` is a guarded PIN field.
[[nodiscard]] bool isPinField(const QObject* object);

// The activation link's field (its document holds the link with the key masked): its accessible
// object and text events get a PIN field's treatment, mask characters only, and its accessible
// value is what the field is and how many characters it holds.
void guardLinkField(QPlainTextEdit* field);

// A field whose text is a secret that is not typed but pasted (the activation link): no
// prediction and no learning by an input method.
void markSensitiveEntry(QWidget* field);

}  // namespace app
