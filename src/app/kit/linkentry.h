#pragma once

#include <QClipboard>
#include <QPlainTextEdit>
#include <QStringView>

#include "global/secret.h"

class QMimeData;

namespace app {

// The field the activation link is typed or pasted into. The link's key opens the account's
// secret, and a text document keeps what it holds in buffers that it frees without clearing; so
// the text lives in secret storage and the document only ever holds its masked form: the value of
// every key parameter ("?key=" or "&key=", up to the next "&" or the end) shown as one bullet per
// character, so that positions in the document are positions in the text.
//
// The field does its own editing: typed characters, Backspace and Delete, paste (keys, context
// menu, middle button). The document's own editing paths (undo, cut, drops, an input method)
// would change the document behind the text's back and are closed. Nothing of the text goes to an
// input method, and the accessible object and its events carry mask characters only.
class LinkEntry : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LinkEntry(QWidget* parent = nullptr);

    // A copy of the text, as UTF-8 in secret storage.
    [[nodiscard]] global::SecretString text() const;
    // The length of the text in UTF-16 units: the document's length.
    [[nodiscard]] qsizetype length() const { return static_cast<qsizetype>(m_text.size() / sizeof(char16_t)); }
    // What the document shows for `text`.
    [[nodiscard]] static QString masked(QStringView text);

    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    [[nodiscard]] Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    [[nodiscard]] bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    [[nodiscard]] QMimeData* createMimeDataFromSelection() const override;

private:
    [[nodiscard]] QStringView view() const;
    // Puts `with` in place of the text's units [from, to) and the cursor after it.
    void replace(qsizetype from, qsizetype to, QStringView with);
    // Inserts at the cursor, in place of the selection.
    void insert(QStringView with);
    void removeBackward(bool forward);
    void paste(QClipboard::Mode mode);
    // Brings the document to the masked text, changing only the part that differs.
    void showMasked();

    // UTF-16 units.
    global::SecretString m_text;
    bool m_showing = false;
};

}  // namespace app
