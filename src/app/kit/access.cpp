#include "app/kit/access.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include "app/kit/entries.h"
#include "app/kit/popup.h"
#include "app/kit/window.h"

namespace app {
namespace {

const char* const kAlertProperty = "corvaneAlert";

// The window: a frame. While a pop-up is open, the pop-up is its one child, so that the page
// behind (which the keyboard cannot reach either) is not read as if it were usable.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}

    [[nodiscard]] int childCount() const override {
        return openPopup() != nullptr ? 1 : QAccessibleWidget::childCount();
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        if (ModalPopup* popup = openPopup()) return index == 0 ? QAccessible::queryAccessibleInterface(popup) : nullptr;
        return QAccessibleWidget::child(index);
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        if (ModalPopup* popup = openPopup()) return child != nullptr && child->object() == popup ? 0 : -1;
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    [[nodiscard]] ModalPopup* openPopup() const {
        ModalPopup* top = ModalPopup::topmost();
        return top != nullptr && top->parentWidget() == widget() ? top : nullptr;
    }
};

// A pop-up: a modal dialog, or an alert when it reports an error.
class PopupAccessible : public QAccessibleWidget {
public:
    explicit PopupAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Dialog) {}

    // Read at every query: the interface may have been made before its builder chose.
    [[nodiscard]] QAccessible::Role role() const override {
        return widget()->property(kAlertProperty).toBool() ? QAccessible::AlertMessage : QAccessible::Dialog;
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.modal = true;
        return s;
    }
};

QAccessibleInterface* factory(const QString& key, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (key == QLatin1String("app::Window")) return new WindowAccessible(widget);
    if (key == QLatin1String("app::ModalPopup")) return new PopupAccessible(widget);
    return nullptr;
}

}  // namespace

void installAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&factory);
}

QString plainFromMarkdown(const QString& markdown) {
    QTextDocument doc;
    doc.setMarkdown(markdown);
    return doc.toPlainText().simplified();
}

QString labelWords(const QLabel* label) {
    return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
}

void describePopup(ModalPopup* popup, const QString& title, const QString& message, bool alert) {
    popup->setProperty(kAlertProperty, alert);
    popup->setAccessibleName(title.simplified());
    popup->setAccessibleDescription(message.simplified());
}

void describeEntry(FormEntry* entry, const QString& name, const QString& base) {
    entry->setAccessibleName(name);
    auto sync = [entry, base] {
        // As the form shows it: only once the text has changed.
        const auto& error = entry->validationError();
        const QString text = entry->touched() && error ? *error : base;
        if (entry->accessibleDescription() != text) entry->setAccessibleDescription(text);
    };
    QObject::connect(entry, &FormEntry::validationChanged, entry, sync);
    sync();
}

void announceDescription(QWidget* widget, const QString& text) {
    // The same words again (a second copy) still make an event: clear them first.
    if (widget->accessibleDescription() == text) widget->setAccessibleDescription(QString());
    widget->setAccessibleDescription(text);
}

}  // namespace app
