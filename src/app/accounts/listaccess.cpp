// The account list for a screen reader: a list of every account, its cards the items in view.
#include "app/accounts/listaccess.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>

#include "app/accounts/listotp.h"

namespace app {
namespace {

// A card reads as an item of the account list, named by its account and code; its labels are
// covered by that name, so only its visible buttons are its children.
class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(OtpCard* card) : QAccessibleWidget(card, QAccessible::ListItem) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return card()->spokenName();
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = card()->isCurrent();
        s.focusable = true;
        return s;
    }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        // The list, not its viewport: the items are the list's own children.
        for (QWidget* w = card()->parentWidget(); w != nullptr; w = w->parentWidget())
            if (auto* list = qobject_cast<AccountList*>(w)) return QAccessible::queryAccessibleInterface(list);
        return QAccessibleWidget::parent();
    }
    [[nodiscard]] int childCount() const override { return static_cast<int>(buttons().size()); }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        const auto shown = buttons();
        if (index < 0 || index >= static_cast<int>(shown.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(shown[static_cast<size_t>(index)]);
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        const auto shown = buttons();
        const auto at = std::find(shown.begin(), shown.end(), child->object());
        return at == shown.end() ? -1 : static_cast<int>(at - shown.begin());
    }

private:
    [[nodiscard]] OtpCard* card() const { return static_cast<OtpCard*>(widget()); }
    [[nodiscard]] std::vector<QObject*> buttons() const {
        std::vector<QObject*> shown;
        for (QPushButton* b :
             {card()->errorButton(), card()->copyButton(), card()->nextButton(), card()->deleteButton()})
            if (b->isVisibleTo(card())) shown.push_back(b);
        return shown;
    }
};

// A row out of view has no card; a reader still counts it, so that a card's place in the list
// reads as its place among all the accounts ("12 of 40"), not among the few cards in view.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(AccountList* list, int64_t row) : m_list(list), m_row(row) {}

    [[nodiscard]] bool isValid() const override { return !m_list.isNull() && m_row < m_list->length(); }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        // Named by the model, as the row's card would be.
        return t == QAccessible::Name && isValid() ? m_list->model()->spokenName(m_row) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    [[nodiscard]] QRect rect() const override {
        if (!isValid()) return {};
        const QWidget* viewport = m_list->viewport();
        const auto top = m_row * m_list->rowHeight() - m_list->verticalScrollBar()->value();
        const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
        return {origin.x(), static_cast<int>(std::clamp<int64_t>(origin.y() + top, INT32_MIN / 2, INT32_MAX / 2)),
                viewport->width(), m_list->rowHeight()};
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        s.offscreen = true;
        s.selectable = true;
        return s;
    }

private:
    QPointer<AccountList> m_list;
    int64_t m_row;
};

// The list reads as a list of every account, top to bottom (not the viewport and scroll bars
// the scroll area has inside): a row in view is its card, the others stand in for theirs.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(AccountList* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~ListAccessible() override {
        for (const auto& [row, id] : m_rows) QAccessible::deleteAccessibleInterface(id);
    }
    ListAccessible(const ListAccessible&) = delete;
    ListAccessible& operator=(const ListAccessible&) = delete;
    ListAccessible(ListAccessible&&) = delete;
    ListAccessible& operator=(ListAccessible&&) = delete;

    [[nodiscard]] int childCount() const override {
        return static_cast<int>(std::min<int64_t>(list()->length(), INT32_MAX));
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (OtpCard* card = list()->cardAt(index)) return QAccessible::queryAccessibleInterface(card);
        // Made once per row and kept (the accessibility cache owns it) until the list goes.
        const auto known = m_rows.find(index);
        if (known != m_rows.end())
            if (QAccessibleInterface* row = QAccessible::accessibleInterface(known->second)) return row;
        auto* row = new RowAccessible(list(), index);
        m_rows[index] = QAccessible::registerAccessibleInterface(row);
        return row;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        if (auto* card = qobject_cast<OtpCard*>(child->object()))
            return card->row() >= 0 && card->parentWidget() == list()->viewport() ? static_cast<int>(card->row()) : -1;
        for (const auto& [row, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == child) return static_cast<int>(row);
        return -1;
    }

private:
    [[nodiscard]] AccountList* list() const { return static_cast<AccountList*>(widget()); }
    mutable std::map<int64_t, QAccessible::Id> m_rows;
};

QAccessibleInterface* listFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("app::OtpCard")) return new CardAccessible(static_cast<OtpCard*>(object));
    if (key == QLatin1String("app::AccountList")) return new ListAccessible(static_cast<AccountList*>(object));
    return nullptr;
}

}  // namespace

void installListAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&listFactory);
}

}  // namespace app
