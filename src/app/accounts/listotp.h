#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include "global/error.h"
#include "parseurl/otpurl.h"

namespace app {

// A filled circle without outline.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    [[nodiscard]] QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A one-line label that ends its text with "…" where it is wider than the label, instead of
// cutting a glyph at its edge or running under the card's buttons; text() stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    // The text as drawn at the label's present width.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One row of the account list: a card with a title (the code), a subtitle (the issuer) and a
// content area whose widgets are placed relative to its top-left corner, reaching up beside the
// title with negative positions. Its widgets are made once; filling a card changes only what differs.
class OtpCard : public QWidget {
    Q_OBJECT
public:
    // Which set of content widgets the card shows, in the drawing order of that kind.
    enum class Kind { none, push, totp, hotp };

    explicit OtpCard(QWidget* parent = nullptr);

    // Top-left corner of the content area in card coordinates.
    [[nodiscard]] static QPoint contentOrigin();
    // Height of a card: the title, the subtitle and one button of content.
    [[nodiscard]] static int cardHeight();

    void setTitle(const QString& text);
    void setSubtitle(const QString& text);
    void setKind(Kind kind);
    void setAccountName(const QString& name);
    void setDotColor(const QColor& color);
    void setError(std::optional<global::Error> error);
    void setNextEnabled(bool enabled);
    // What a screen reader says of the card: the account and its code. A change reaches the
    // reader only while the card has the keyboard; the others change silently.
    void setSpokenName(const QString& name);
    [[nodiscard]] const QString& spokenName() const { return m_spoken; }
    // The buttons' names, each saying its account.
    void setActionNames(const QString& copy, const QString& next, const QString& remove, const QString& error);
    // The list's selected card takes the keyboard (Tab reaches it and then its buttons); the
    // others stay out of the Tab chain.
    void setCurrent(bool current);
    [[nodiscard]] bool isCurrent() const { return m_current; }
    // Presses the visible, enabled button `button` of this card; false when it cannot be pressed.
    bool press(QPushButton* button);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The list position the card shows; -1 when unused.
    [[nodiscard]] int64_t row() const { return m_row; }
    void setRow(int64_t row) { m_row = row; }
    // The code text the card was last filled with.
    std::string code;
    // The account the card was last filled with, by identity: its buttons act on this one.
    std::weak_ptr<parseurl::OtpURL> account;
    [[nodiscard]] const std::optional<global::Error>& error() const { return m_error; }

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] ElidedLabel* subtitleLabel() const { return m_subtitle; }
    [[nodiscard]] ElidedLabel* accountName() const { return m_account; }
    [[nodiscard]] StatusDot* statusDot() const { return m_dot; }
    [[nodiscard]] QPushButton* errorButton() const { return m_errorBtn; }
    [[nodiscard]] QPushButton* copyButton() const { return m_copy; }
    [[nodiscard]] QPushButton* nextButton() const { return m_next; }
    [[nodiscard]] QPushButton* deleteButton() const { return m_delete; }

signals:
    void copyClicked();
    void nextClicked();
    void deleteClicked();
    void errorClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void placeInContent(QWidget* widget, QRect box);

    int64_t m_row = -1;
    bool m_current = false;
    QString m_spoken;
    Kind m_kind = Kind::none;
    std::optional<global::Error> m_error;
    QLabel* m_title;
    ElidedLabel* m_subtitle;
    ElidedLabel* m_account;
    StatusDot* m_dot;
    QPushButton* m_errorBtn;
    QPushButton* m_copy;
    QPushButton* m_next;
    QPushButton* m_delete;
};

// A scrolling list of cards of equal height. Only the rows in view have a card: a small pool of
// cards is moved and re-bound as the list scrolls, so a list of thousands of accounts costs no
// more to keep up to date than one of a handful.
class AccountList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Length = std::function<int64_t()>;
    using CreateCard = std::function<void(OtpCard*)>;
    using UpdateRow = std::function<void(int64_t row, OtpCard* card)>;
    using RowName = std::function<QString(int64_t row)>;

    AccountList(Length length, CreateCard create, UpdateRow update, QWidget* parent = nullptr);

    // Reads the length again and runs the row update for every row in view.
    void Refresh();
    [[nodiscard]] int64_t length() const { return m_length; }
    [[nodiscard]] int rowHeight() const { return m_rowHeight; }
    // The card that shows `row`, or nullptr when the row is not in view.
    [[nodiscard]] OtpCard* cardAt(int64_t row) const;
    // The cards in view, top to bottom.
    [[nodiscard]] std::vector<OtpCard*> visibleCards() const;
    void scrollToRow(int64_t row);
    // The selected row, -1 when the list is empty. It is always a row in view: scrolling the
    // list by other means moves it to the nearest row in view.
    [[nodiscard]] int64_t currentRow() const { return m_current; }
    // Selects `row` (clamped to the list), scrolls it into view and, when `focus`, gives its card
    // the keyboard (also when the card is only made once the list is laid out).
    void setCurrentRow(int64_t row, bool focus);
    // What a screen reader calls a row out of view (a row in view is named by its card).
    void setRowName(RowName name) { m_rowName = std::move(name); }
    [[nodiscard]] QString rowName(int64_t row) const { return m_rowName ? m_rowName(row) : QString(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Arrow keys, Page Up/Down, Home and End move the selection; true when `key` was one of them.
    bool navigate(int key, Qt::KeyboardModifiers modifiers, bool keyboardReason);
    // Keeps the selection on a row in view and the keyboard on its card when the list had it.
    void settleCurrent(bool hadFocus);
    [[nodiscard]] bool holdsFocus() const;

    // Places the cards of the rows in view; rows that got a card run their update, and all of
    // them when `all`.
    void layoutCards(bool all);
    void updateRange();
    void ensurePool();

    Length m_lengthFn;
    CreateCard m_create;
    UpdateRow m_update;
    RowName m_rowName;
    int64_t m_length = 0;
    int m_rowHeight;
    std::vector<OtpCard*> m_pool;
    int64_t m_current = -1;
    bool m_focusPending = false;
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
};

}  // namespace app
