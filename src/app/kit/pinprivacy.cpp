/*
 * Keeps the text of guarded PIN fields and of the activation link field away from input methods
 * and the accessibility bus. Guarding a field marks it with a dynamic property and, once per
 * process, installs an accessible-interface factory and an update handler. The factory gives
 * marked line edits and plain text edits accessible objects whose text is only mask characters.
 * The handler rewrites the text-change events of marked fields into masks of the same length
 * before passing them to the handler installed earlier, or to the platform's bridge.
 * pinInputMethodAnswer supplies replies to input-method queries, and the hint helpers set flags
 * directly on a widget.
 */
#include "app/kit/pinprivacy.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextCursor>

#include "app/kit/widgets.h"
#include "i18n/i18n.h"

namespace app {
namespace {

// These properties are the only record of which widgets are guarded: isPinField and isLinkField
// read them, and guarding a field a second time returns early.
constexpr const char* kPinFieldProperty = "corvanePinField";
constexpr const char* kLinkFieldProperty = "corvaneLinkField";

// pinInputMethodAnswer reports these same flags as an integer for ImHints, so the hints set on the
// widget and the query answer agree.
constexpr Qt::InputMethodHints kPinHints =
    Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

// Takes the style's password character for this field, the one a line edit shows in password mode;
// a hint of zero or less falls back to '*'.
QChar maskCharacter(const QWidget* field) {
    const int hint = field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field);
    return hint > 0 ? QChar(static_cast<char16_t>(hint)) : QChar(u'*');
}

// Gives `length` copies of the mask character, so a four-character PIN becomes "****" with the
// default character; zero gives an empty string.
QString masked(const QWidget* field, qsizetype length) {
    return length > 0 ? QString(length, maskCharacter(field)) : QString();
}

// The accessible side of a PIN field: the password role, and mask characters for its text.
class PinFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PinFieldAccessible(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    // Returning this object for TextInterface makes assistive tools read text through the masked
    // methods below instead of the widget's own text interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !field()->isReadOnly();
        state.readOnly = field()->isReadOnly();
        state.passwordEdit = true;
        state.selectableText = true;
        return state;
    }

    // Value gives one mask character per typed character, so "1234" reads as "****"; other kinds,
    // such as the name, come from the base class.
    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return masked(field(), field()->text().size());
        return QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text /*kind*/, const QString& /*text*/) override {}

    // Only selection index 0 exists. A selection starting at 1 with length 2 reports offsets 1 and
    // 3; with no selection, both offsets are 0.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !field()->hasSelectedText()) return;
        *startOffset = static_cast<int>(field()->selectionStart());
        *endOffset = *startOffset + static_cast<int>(field()->selectionLength());
    }
    [[nodiscard]] int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        // QLineEdit::setSelection takes a start and a length, so the end offset is turned into a
        // count: offsets 1 and 3 select 2 characters.
        if (selectionIndex == 0) field()->setSelection(startOffset, endOffset - startOffset);
    }
    [[nodiscard]] int cursorPosition() const override { return static_cast<int>(field()->cursorPosition()); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    // Both offsets are clamped into the text, so the mask length is never negative. On a
    // 4-character field, (-5, 99) gives 0..4 and four masks, while (3, 1) gives 3..3 and an empty
    // string.
    [[nodiscard]] QString text(int startOffset, int endOffset) const override {
        const int count = characterCount();
        startOffset = std::clamp(startOffset, 0, count);
        endOffset = std::clamp(endOffset, startOffset, count);
        return masked(field(), endOffset - startOffset);
    }
    [[nodiscard]] int characterCount() const override { return static_cast<int>(field()->text().size()); }
    [[nodiscard]] QRect characterRect(int /*offset*/) const override { return {}; }
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override {
        return static_cast<int>(field()->cursorPositionAt(field()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int /*startIndex*/, int /*endIndex*/) override {}
    // No text attributes are given, and the reported run covers only the offset that was asked
    // about.
    [[nodiscard]] QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // The static cast holds because pinFieldFactory builds this object only for a QLineEdit.
    [[nodiscard]] QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }
};

bool isLinkField(const QObject* object) { return object != nullptr && object->property(kLinkFieldProperty).toBool(); }

// "120 characters", in the current language's plural form.
QString spokenLength(qsizetype count) {
    // Russian picks the form from the last digits: 21 gives one, 11 gives many, 23 gives few, and
    // 112 gives many. Other languages use one only for exactly 1, so 21 gives many.
    const bool russian = i18n::Current() == i18n::Language::ru;
    const qsizetype ones = count % 10;
    const qsizetype tens = count % 100;
    const char* key = "a11y.characters_many";
    if (russian ? (ones == 1 && tens != 11) : count == 1)
        key = "a11y.characters_one";
    else if (russian && ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        key = "a11y.characters_few";
    return catalog(key).arg(count);
}

// The accessible side of the activation link's field: its value is what it is and how long, its
// text is mask characters, as a PIN field's. The document holds the link with the key masked;
// the rest of the link (the server's address) stays off the bus as well.
class LinkFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LinkFieldAccessible(QPlainTextEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !field()->isReadOnly();
        state.readOnly = field()->isReadOnly();
        state.multiLine = true;
        state.passwordEdit = true;
        state.selectableText = true;
        return state;
    }

    // Unlike a PIN field, Value is not masked text: it is the field's label, a comma, and the
    // spoken count of its characters.
    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return catalog("a11y.link") + QStringLiteral(", ") + spokenLength(characterCount());
        return QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text /*kind*/, const QString& /*text*/) override {}

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // Offsets are document positions read from a copy of the field's text cursor.
        const QTextCursor cursor = field()->textCursor();
        if (selectionIndex != 0 || !cursor.hasSelection()) return;
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
    }
    [[nodiscard]] int selectionCount() const override { return field()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex != 0) return;
        // textCursor() returns a copy, so each change takes effect only when setTextCursor hands
        // the copy back to the field.
        QTextCursor cursor = field()->textCursor();
        cursor.clearSelection();
        field()->setTextCursor(cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex != 0) return;
        QTextCursor cursor = field()->textCursor();
        // The first setPosition moves the anchor and the second extends the selection with
        // KeepAnchor. Reversed offsets such as (5, 2) therefore select backwards, and both offsets
        // are clamped so setPosition never leaves the document.
        cursor.setPosition(std::clamp(startOffset, 0, characterCount()));
        cursor.setPosition(std::clamp(endOffset, 0, characterCount()), QTextCursor::KeepAnchor);
        field()->setTextCursor(cursor);
    }
    [[nodiscard]] int cursorPosition() const override { return field()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor cursor = field()->textCursor();
        cursor.setPosition(std::clamp(position, 0, characterCount()));
        field()->setTextCursor(cursor);
    }
    [[nodiscard]] QString text(int startOffset, int endOffset) const override {
        const int count = characterCount();
        startOffset = std::clamp(startOffset, 0, count);
        endOffset = std::clamp(endOffset, startOffset, count);
        return masked(field(), endOffset - startOffset);
    }
    // QTextDocument counts its final paragraph separator, so one is subtracted and an empty field
    // reports 0 characters.
    [[nodiscard]] int characterCount() const override { return field()->document()->characterCount() - 1; }
    [[nodiscard]] QRect characterRect(int /*offset*/) const override { return {}; }
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override {
        // cursorForPosition works in viewport coordinates, so the global point is mapped into the
        // viewport rather than into the editor itself.
        return field()->cursorForPosition(field()->viewport()->mapFromGlobal(point)).position();
    }
    void scrollToSubstring(int /*startIndex*/, int /*endIndex*/) override {}
    [[nodiscard]] QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    [[nodiscard]] QPlainTextEdit* field() const { return static_cast<QPlainTextEdit*>(widget()); }
};

// Qt asks this factory for each object that needs an accessible interface. Returning nullptr
// leaves the object to the default interfaces, so unmarked fields keep their normal behaviour.
QAccessibleInterface* pinFieldFactory(const QString& /*className*/, QObject* object) {
    if (auto* field = qobject_cast<QLineEdit*>(object); field != nullptr && isPinField(field))
        return new PinFieldAccessible(field);
    if (auto* link = qobject_cast<QPlainTextEdit*>(object); link != nullptr && isLinkField(link))
        return new LinkFieldAccessible(link);
    return nullptr;
}

// The update handler that was there before ours; null means the platform's bridge.
QAccessible::UpdateHandler g_nextHandler = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Declared ahead because forward reinstalls maskingHandler.
void maskingHandler(QAccessibleEvent* event);

void forward(QAccessibleEvent* event) {
    if (g_nextHandler != nullptr) {
        g_nextHandler(event);
        return;
    }
    // The platform's bridge is reached only without a handler: step aside for this one event.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&maskingHandler);
}

// Text events of a PIN field or the link field leave with mask characters in place of what was
// typed or removed; positions and lengths stay, so that a screen reader can still tell that
// something happened.
void maskingHandler(QAccessibleEvent* event) {
    QObject* object = event->object();
    auto* field = qobject_cast<QWidget*>(object);
    // Events from objects that are not widgets, or from widgets that are not marked, pass through
    // untouched.
    if (field == nullptr || !(isPinField(field) || isLinkField(field))) {
        forward(event);
        return;
    }
    switch (event->type()) {
        case QAccessible::TextInserted: {
            // The masked copy keeps the object and the position: typing "7" at offset 3 goes out
            // as one mask character at offset 3.
            const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
            QAccessibleTextInsertEvent safe(object, insert->changePosition(),
                                            masked(field, insert->textInserted().size()));
            forward(&safe);
            return;
        }
        case QAccessible::TextRemoved: {
            const auto* remove = static_cast<QAccessibleTextRemoveEvent*>(event);
            QAccessibleTextRemoveEvent safe(object, remove->changePosition(),
                                            masked(field, remove->textRemoved().size()));
            forward(&safe);
            return;
        }
        case QAccessible::TextUpdated: {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            // An update carries both removed and inserted text, and both are masked: replacing
            // "12" with "9" at offset 0 goes out as two masks removed and one inserted.
            QAccessibleTextUpdateEvent safe(object, update->changePosition(),
                                            masked(field, update->textRemoved().size()),
                                            masked(field, update->textInserted().size()));
            forward(&safe);
            return;
        }
        case QAccessible::ValueChanged: {
            const auto* change = static_cast<QAccessibleValueChangeEvent*>(event);
            // Only string values are masked; a value of another type breaks out of the switch and
            // is forwarded as it is.
            if (change->value().typeId() == QMetaType::QString) {
                QAccessibleValueChangeEvent safe(object, masked(field, change->value().toString().size()));
                forward(&safe);
                return;
            }
            break;
        }
        default:
            break;
    }
    // Every other event type, such as focus or state changes, carries no typed text and is
    // forwarded unchanged.
    forward(event);
}

void installAccessibilityGuard() {
    // The static initializer runs its lambda only on the first call. A second installation would
    // store maskingHandler itself in g_nextHandler, and forward would then call it in a loop.
    static const bool installed = [] {
        QAccessible::installFactory(&pinFieldFactory);
        g_nextHandler = QAccessible::installUpdateHandler(&maskingHandler);
        return true;
    }();
    (void)installed;
}

}  // namespace

void guardPinField(QWidget* field) {
    // A null or already-guarded field returns before anything is installed, so a repeated call
    // costs nothing.
    if (field == nullptr || isPinField(field)) return;
    installAccessibilityGuard();
    field->setProperty(kPinFieldProperty, true);
    reapplyPinFieldHints(field);
}

// No hints are set here; the input-method flags for the link field come from markSensitiveEntry.
void guardLinkField(QPlainTextEdit* field) {
    if (field == nullptr || isLinkField(field)) return;
    installAccessibilityGuard();
    field->setProperty(kLinkFieldProperty, true);
}

void reapplyPinFieldHints(QWidget* field) {
    if (field == nullptr) return;
    // Both settings only assign values, so this can be called after every change that resets them
    // without piling anything up.
    field->setAttribute(Qt::WA_InputMethodEnabled, false);
    field->setInputMethodHints(kPinHints);
}

std::optional<QVariant> pinInputMethodAnswer(Qt::InputMethodQuery query) {
    switch (query) {
        case Qt::ImEnabled:
            return QVariant(false);
        case Qt::ImHints:
            return QVariant(static_cast<int>(kPinHints));
        // Text queries answer with an empty string and cursor queries with 0, so an input method
        // learns neither the content nor its length from a cursor position.
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QVariant(QString());
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
        case Qt::ImAbsolutePosition:
            return QVariant(0);
        case Qt::ImMaximumTextLength:
            // An empty QVariant reports no maximum length; the queries that fall to default return
            // nullopt so the field's own answer is used.
            return QVariant();
        default:
            return std::nullopt;
    }
}

bool isPinField(const QObject* object) { return object != nullptr && object->property(kPinFieldProperty).toBool(); }

// The flags are ORed into the existing hints, so other hints stay. Unlike guardPinField, input
// methods remain enabled and no property is set, so the accessible object stays the default one.
void markSensitiveEntry(QWidget* field) {
    if (field == nullptr) return;
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
}

}  // namespace app
