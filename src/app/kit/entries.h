#pragma once

#include <functional>
#include <optional>
#include <string>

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

// A single-line entry with a validator whose error a Form shows under it.
// Password entries get a show/hide toggle at their right end.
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
    // Runs after the base entry has handled "Return" or "KP_Enter".
    virtual void TypedEnter() {}

private:
    void togglePassword();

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
