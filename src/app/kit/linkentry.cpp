#include "app/kit/linkentry.h"

#include <algorithm>
#include <array>

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTextCursor>

#include "app/kit/entries.h"
#include "app/kit/pinprivacy.h"
#include "app/kit/widgets.h"

namespace app {
namespace {

constexpr QChar kBullet(u'\u2022');

// Keys that only move the cursor or the selection: the document handles them itself.
constexpr std::array kNavigation = {
    QKeySequence::MoveToNextChar,        QKeySequence::MoveToPreviousChar,  QKeySequence::MoveToNextWord,
    QKeySequence::MoveToPreviousWord,    QKeySequence::MoveToNextLine,      QKeySequence::MoveToPreviousLine,
    QKeySequence::MoveToNextPage,        QKeySequence::MoveToPreviousPage,  QKeySequence::MoveToStartOfLine,
    QKeySequence::MoveToEndOfLine,       QKeySequence::MoveToStartOfBlock,  QKeySequence::MoveToEndOfBlock,
    QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument, QKeySequence::SelectNextChar,
    QKeySequence::SelectPreviousChar,    QKeySequence::SelectNextWord,      QKeySequence::SelectPreviousWord,
    QKeySequence::SelectNextLine,        QKeySequence::SelectPreviousLine,  QKeySequence::SelectNextPage,
    QKeySequence::SelectPreviousPage,    QKeySequence::SelectStartOfLine,   QKeySequence::SelectEndOfLine,
    QKeySequence::SelectStartOfBlock,    QKeySequence::SelectEndOfBlock,    QKeySequence::SelectStartOfDocument,
    QKeySequence::SelectEndOfDocument,   QKeySequence::SelectAll,           QKeySequence::Deselect,
};

bool isNavigation(QKeyEvent* event) {
    return std::any_of(kNavigation.begin(), kNavigation.end(), [event](auto key) { return event->matches(key); });
}

bool isPaste(QKeyEvent* event) {
    return event->matches(QKeySequence::Paste) ||
           (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier);
}

// Typed text as a line edit takes it: printable characters, no control keys and no Ctrl
// shortcut (AltGr, reported as Ctrl+Alt on some systems, still types).
bool isTypedText(const QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty()) return false;
    const auto modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate() || c.category() == QChar::Other_PrivateUse;
    });
}

// Wipes the text read from the clipboard once it is in the field. Only a copy of our own: one
// still shared belongs to the clipboard's data in this process (our own copied code), which that
// owner clears, and must still paste the next time.
void wipePasted(QString& pasted) {
    if (pasted.isDetached())
        Wipe(pasted);
    else
        pasted.clear();
}

}  // namespace

LinkEntry::LinkEntry(QWidget* parent) : QPlainTextEdit(parent) {
    markSensitiveEntry(this);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    guardLinkField(this);
    // Neither keeps removed text: the undo stack would hold what was deleted, a drop would land in
    // the document only.
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    // A change that did not come from here (none is expected) is put back to the masked text.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        if (!m_showing) QMetaObject::invokeMethod(this, &LinkEntry::showMasked, Qt::QueuedConnection);
    });
}

QStringView LinkEntry::view() const { return {reinterpret_cast<const char16_t*>(m_text.data()), length()}; }

global::SecretString LinkEntry::text() const {
    // A view of the secret storage, not a copy: toSecret converts it unit by unit.
    return toSecret(QString::fromRawData(reinterpret_cast<const QChar*>(m_text.data()), length()));
}

QString LinkEntry::masked(QStringView text) {
    QString out;
    out.reserve(text.size());  // built in place: the key is never copied in, not even for a moment
    const QStringView name = u"key=";
    for (qsizetype i = 0; i < text.size(); ++i) {
        out.append(text[i]);
        if ((text[i] != u'?' && text[i] != u'&') || !text.sliced(i + 1).startsWith(name)) continue;
        out.append(name);
        for (i += 1 + name.size(); i < text.size() && text[i] != u'&'; ++i) out.append(kBullet);
        --i;  // the "&" or the end: the loop's next step
    }
    return out;
}

void LinkEntry::replace(qsizetype from, qsizetype to, QStringView with) {
    const QStringView old = view();
    const auto bytes = [](QStringView part) {
        return std::string_view(reinterpret_cast<const char*>(part.utf16()), part.size() * sizeof(char16_t));
    };
    global::SecretString next;
    next.reserve((old.size() - (to - from) + with.size()) * sizeof(char16_t));
    next.append(bytes(old.first(from)));
    next.append(bytes(with));
    next.append(bytes(old.sliced(to)));
    m_text = std::move(next);  // the old text is wiped as it goes
    showMasked();
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(from + with.size()));
    setTextCursor(cursor);
}

void LinkEntry::insert(QStringView with) {
    const QTextCursor cursor = textCursor();
    replace(cursor.selectionStart(), cursor.selectionEnd(), with);
}

void LinkEntry::removeBackward(bool forward) {
    const QTextCursor cursor = textCursor();
    qsizetype from = cursor.selectionStart();
    qsizetype to = cursor.selectionEnd();
    if (from == to) {
        const QStringView units = view();
        // A character outside the basic plane goes whole, both of its units.
        if (forward && to < units.size()) {
            to += (units[to].isHighSurrogate() && to + 1 < units.size() && units[to + 1].isLowSurrogate()) ? 2 : 1;
        } else if (!forward && from > 0) {
            from -= (units[from - 1].isLowSurrogate() && from > 1 && units[from - 2].isHighSurrogate()) ? 2 : 1;
        }
        if (from == to) return;
    }
    replace(from, to, {});
}

void LinkEntry::paste(QClipboard::Mode mode) {
    QString pasted = QGuiApplication::clipboard()->text(mode);
    if (!pasted.isEmpty()) insert(pasted);
    wipePasted(pasted);
}

void LinkEntry::showMasked() {
    const QString shown = masked(view());
    const QString before = document()->toPlainText();
    // Only the part that differs: an edit in the middle of a long link redraws little, and an
    // accessibility event reports the change, not the whole text again.
    qsizetype head = 0;
    const qsizetype common = std::min(shown.size(), before.size());
    while (head < common && shown[head] == before[head]) ++head;
    qsizetype tail = 0;
    while (tail < common - head && shown[shown.size() - 1 - tail] == before[before.size() - 1 - tail]) ++tail;
    if (head == shown.size() && head == before.size()) return;
    m_showing = true;
    QTextCursor edit(document());
    edit.setPosition(static_cast<int>(head));
    edit.setPosition(static_cast<int>(before.size() - tail), QTextCursor::KeepAnchor);
    edit.insertText(shown.sliced(head, shown.size() - tail - head));
    m_showing = false;
}

void LinkEntry::keyPressEvent(QKeyEvent* event) {
    if (isPaste(event)) {
        paste(QClipboard::Clipboard);
        event->accept();
        return;
    }
    if (isNavigation(event) || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Copy, cut, undo and the word and line deletions would go to the document past the text: they
    // do nothing here.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
        event->matches(QKeySequence::Redo)) {
        event->accept();
        return;
    }
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier;
    if (plain && (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        removeBackward(event->key() == Qt::Key_Delete);
        event->accept();
        return;
    }
    if (isTypedText(event)) {
        insert(event->text());
        event->accept();
        return;
    }
    // Other keys (Escape, Enter) are the dialog's.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Insert) {
        event->accept();
        return;
    }
    event->ignore();
}

void LinkEntry::inputMethodEvent(QInputMethodEvent* event) { event->ignore(); }

void LinkEntry::contextMenuEvent(QContextMenuEvent* event) {
    // Our own menu: the standard one's actions work on the document, not on the text.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("linkEntryMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* pasteAction = menu->addAction(catalog("entry.paste"), this, [this] { paste(QClipboard::Clipboard); });
    pasteAction->setObjectName(QStringLiteral("pasteAction"));
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    pasteAction->setEnabled(offered != nullptr && offered->hasText());
    menu->addSeparator();
    QAction* all = menu->addAction(catalog("entry.select_all"), this, &QPlainTextEdit::selectAll);
    all->setObjectName(QStringLiteral("selectAllAction"));
    all->setEnabled(length() > 0);
    menu->popup(event->globalPos());
    event->accept();
}

void LinkEntry::mousePressEvent(QMouseEvent* event) {
    // The middle button pastes on its release; the document's own handling would paste itself.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QPlainTextEdit::mousePressEvent(event);
}

void LinkEntry::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        setTextCursor(cursorForPosition(event->position().toPoint()));
        const bool selection = QGuiApplication::clipboard()->supportsSelection();
        paste(selection ? QClipboard::Selection : QClipboard::Clipboard);
        event->accept();
        return;
    }
    QPlainTextEdit::mouseReleaseEvent(event);
}

void LinkEntry::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }
void LinkEntry::dragMoveEvent(QDragMoveEvent* event) { event->ignore(); }
void LinkEntry::dropEvent(QDropEvent* event) { event->ignore(); }

bool LinkEntry::canInsertFromMimeData(const QMimeData* source) const { return source->hasText(); }

void LinkEntry::insertFromMimeData(const QMimeData* source) {
    QString pasted = source->text();
    if (!pasted.isEmpty()) insert(pasted);
    wipePasted(pasted);
}

// Nothing leaves the field, not even the masked text: a drag or a copy carries no data.
QMimeData* LinkEntry::createMimeDataFromSelection() const { return new QMimeData; }

QVariant LinkEntry::inputMethodQuery(Qt::InputMethodQuery query) const { return inputMethodQuery(query, QVariant()); }

QVariant LinkEntry::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const {
    if (auto answer = pinInputMethodAnswer(query)) return *answer;
    return QPlainTextEdit::inputMethodQuery(query, std::move(argument));
}

}  // namespace app
