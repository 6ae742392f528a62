#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/kit/window.h"
#include "global/secret.h"

namespace app {

// The text as UTF-8 in secret storage, with no other copy made on the way (a PIN from its field).
[[nodiscard]] global::SecretString toSecret(const QString& text);
// Overwrites the entry's own text in place, then empties the entry: a PIN field's text is not
// left behind in freed memory when its page goes.
void Wipe(QLineEdit* entry);
// Overwrites the characters of `text` in place (every string sharing them sees zeros), then
// empties it.
void Wipe(QString& text);

// True when the text holds the space character U+0020 (other white space is allowed in a PIN).
[[nodiscard]] bool checkPasStr(const QString& text);
// "Return" or "KP_Enter".
[[nodiscard]] bool isEnterKey(int key);
// A letter key by its place on the keyboard, whatever the layout: the Latin letter `latin`, the
// letter `russian` that the Russian layout puts on the same key, or, on X11 and Wayland, the
// key's code `xkbKeycode` (layout-free). No modifier but the keypad's.
[[nodiscard]] bool isLetterKey(const QKeyEvent& event, Qt::Key latin, QChar russian, quint32 xkbKeycode);
// The keyboard code of the key that carries N on a US layout ("т" on a Russian one).
inline constexpr quint32 kXkbKeycodeN = 57;

// A single-line entry with a validator whose error a Form shows under it.
// Password entries get a show/hide toggle at their right end.
//
// A password entry keeps its text in secret storage and gives the line edit underneath only as
// many mask characters: the toolkit's own buffers (which it grows, copies into accessibility
// events and frees without wiping) never hold the PIN while it is hidden. Edits are applied to the
// secret first and then to the mask, position for position. Text set on the line edit directly
// (setText) is taken into secret storage and replaced by the mask at once.
class FormEntry : public QLineEdit {
    Q_OBJECT
public:
    // Returns the validation error, or nullopt when the text is valid.
    using Check = std::function<std::optional<QString>(const QString&)>;

    explicit FormEntry(bool password, QWidget* parent = nullptr);
    // A password entry wipes its text when it goes.
    ~FormEntry() override;

    void setCheck(Check check) { m_check = std::move(check); }
    // Runs the check on the current text and reports the result.
    void validate();
    // Sets the text and validates, also when the text does not change.
    void SetText(const QString& text);
    // Validates again and shows the result, with the text as it is.
    void revalidate();

    // The entry's text: for a password entry a view of its secret storage (no copy), valid until
    // the next edit; read it at once, never keep it.
    [[nodiscard]] QString value() const;
    // The text as UTF-8 in secret storage.
    [[nodiscard]] global::SecretString secret() const { return toSecret(value()); }
    // Wipes the text (the secret and the line edit's) without a validation.
    void wipe();

    [[nodiscard]] const std::optional<QString>& validationError() const { return m_error; }
    // The text has changed at least once, so the form shows the error.
    [[nodiscard]] bool touched() const { return m_touched; }

    // A PIN field tells an input method nothing: "disabled, no text". Both forms are needed: the
    // platform's input context calls the invokable one, the query event reaches the virtual one.
    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    [[nodiscard]] Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

signals:
    void validationChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Runs after the base entry has handled "Return" or "KP_Enter".
    virtual void TypedEnter() {}

private:
    void togglePassword();
    [[nodiscard]] bool shown() const { return echoMode() == QLineEdit::Normal; }
    // The secret's length in UTF-16 units.
    [[nodiscard]] int secretLength() const { return static_cast<int>(m_secret.size() / sizeof(char16_t)); }
    // Replaces `count` units at `from` in the secret with `with`.
    void replaceSecret(int from, int count, QStringView with);
    // Inserts `text` at the cursor (over the selection) in the secret, then in the line edit.
    void insertSecret(const QString& text);
    // What the line edit shows for the secret: mask characters, or the text itself when shown.
    [[nodiscard]] QString display() const;
    // Puts display() into the line edit, the cursor where it was; the old text is wiped in place.
    void showSecret(int cursor);
    // After a change the line edit made on its own: takes it into the secret.
    void absorbChange();

    global::SecretString m_secret;  // UTF-16 units of a password entry's text
    bool m_applying = false;        // the line edit is being changed by us
    Check m_check;
    bool m_password = false;
    std::optional<QString> m_error;
    bool m_touched = false;
    QAction* m_toggle = nullptr;
};

// First field of the PIN setup: Enter moves the focus to `item`.
class PasEntry : public FormEntry {
    Q_OBJECT
public:
    explicit PasEntry(QWidget* parent = nullptr) : FormEntry(true, parent) {}
    QPointer<Window> window;
    QPointer<QWidget> item;

protected:
    void TypedEnter() override;
};

// Repeat field of the PIN setup: Enter saves the PIN while the pair is valid.
class ValidPasEntry : public FormEntry {
    Q_OBJECT
public:
    explicit ValidPasEntry(QWidget* parent = nullptr) : FormEntry(true, parent) {}
    bool valid = false;
    // Saves the PIN; run by Enter while the pair is valid.
    std::function<void()> onEnter;

protected:
    void TypedEnter() override;
};

// The PIN page's field: Enter checks the PIN while valid and not blocked.
class ValidPasswordEntry : public FormEntry {
    Q_OBJECT
public:
    explicit ValidPasswordEntry(QWidget* parent = nullptr) : FormEntry(true, parent) {}
    bool valid = false;
    bool blockEnter = false;
    // A check of this field's PIN is running; Enter and OK wait for its answer.
    bool checking = false;
    // Checks the PIN; run by Enter while valid, not blocked and not checking.
    std::function<void()> onEnter;

protected:
    void TypedEnter() override;
};

// A column of rows; an entry row shows the entry's validation error beneath it in the
// theme's error colour once its text has changed.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);
    void addRow(QWidget* widget);
    void addEntry(FormEntry* entry);
    // The validators' first run, with the texts as they are; its errors are not shown.
    void runFirstValidation();
    [[nodiscard]] QLabel* messageFor(const FormEntry* entry) const;

private:
    std::vector<std::pair<FormEntry*, QLabel*>> m_entries;
};

}  // namespace app
