#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QAbstractScrollArea>

#include "app/accounts/accountmodel.h"
#include "app/accounts/otpcard.h"

namespace app {

// A scrolling view of an account list model: cards of equal height, one per row. Only the rows in
// view have a card: a small pool of cards is moved and re-bound as the list scrolls, so a list of
// thousands of accounts costs no more to keep up to date than one of a handful.
class AccountList : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Wires a new card's buttons, once; the card then shows whichever row it is bound to.
    using CreateCard = std::function<void(OtpCard*)>;

    AccountList(AccountListModel* model, CreateCard create, QWidget* parent = nullptr);

    [[nodiscard]] AccountListModel* model() const { return m_model; }
    // Refreshes the model; the cards in view follow what it signals.
    void Refresh();
    [[nodiscard]] int64_t length() const { return m_model->length(); }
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

    // Places the cards of the rows in view; rows that got a card are filled from the model, and
    // so are those from `first` to `last` (whose data changed).
    void layoutCards(int64_t first = 0, int64_t last = -1);
    // The model's rows came or went: the scroll range and every card follow.
    void rowsChanged();
    void fill(int64_t row, OtpCard* card) const;
    void updateRange();
    void ensurePool();

    AccountListModel* m_model;
    CreateCard m_create;
    int m_rowHeight;
    std::vector<OtpCard*> m_pool;
    int64_t m_current = -1;
    bool m_focusPending = false;
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
};

}  // namespace app
