#include "app/unlock/pinsetup.h"

#include <memory>

#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/kit/access.h"
#include "app/kit/entries.h"
#include "app/kit/widgets.h"
#include "app/kit/window.h"
#include "app/views.h"
#include "global/log.h"
#include "store/store.h"

namespace app {
namespace {

// Gives the keyboard to a field whenever its page is shown: the page replaces another (the PIN
// page, the wipe page) whose focused widget went with it.
class FocusOnShow : public QObject {
public:
    FocusOnShow(QWidget* field, QWidget* page) : QObject(page), m_field(field) { page->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && m_field) m_field->setFocus(Qt::OtherFocusReason);
        return false;
    }

private:
    QPointer<QWidget> m_field;
};

}  // namespace

QWidget* PinSetupFlow::setPinPage(Window* window, bool pinChange) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("setPinPage"));
    // Below the change page's toolbar everything sits 65 units higher and the explanation is left out.
    const int dy = pinChange ? -65 : 0;
    if (!pinChange) {
        auto* label = wrapLabel(catalog("setpin.main_label"), Qt::AlignHCenter, false, page);
        label->setObjectName(QStringLiteral("mainLabel"));
        place(label, {20, 10, 270, 50});
    }
    auto* header = markdownLabel(catalog("setpin.set_pin"), page);
    header->setObjectName(QStringLiteral("setPinHeader"));
    place(header, {55, 150 + dy, 200, 50});

    auto* form = new Form(page);
    form->setObjectName(QStringLiteral("setPinForm"));
    auto* first = new PasEntry(form);
    first->setObjectName(QStringLiteral("pinEntry"));
    first->setPlaceholderText(catalog("setpin.pin"));
    auto* repeat = new ValidPasEntry(form);
    repeat->setObjectName(QStringLiteral("pinRepeatEntry"));
    repeat->setPlaceholderText(catalog("setpin.pin_repeat"));
    first->window = window;
    first->item = repeat;
    repeat->onEnter = [this, repeat, window, pinChange] { savePin(repeat->secret(), window, pinChange); };
    form->addEntry(first);
    form->addEntry(repeat);
    place(form, {20, 210 + dy, 250, 100});

    auto* ok = button(QStringLiteral("OK"), Importance::high, page);
    ok->setObjectName(QStringLiteral("okButton"));
    place(ok, {120, 330 + dy, 80, 50});

    // Messages are looked up now, in the language the page is built in.
    const QString mismatch = catalog("setpin.pin_ivailable");
    const QString space = catalog("setpin.pin_probel");
    const QString tooShort = catalog("setpin.set_pin_with_len");
    auto check = [repeat, ok, mismatch, space, tooShort](const QString& a, const QString& b) -> std::optional<QString> {
        std::optional<QString> error;
        if (a.isEmpty() || b.isEmpty())
            error = std::nullopt;
        else if (toSecret(a) != toSecret(b))  // compared as UTF-8, in storage that is cleared
            error = mismatch;
        else if (checkPasStr(a))
            error = space;
        else if (a.toUcs4().size() < 6)
            error = tooShort;
        const bool valid = !a.isEmpty() && !b.isEmpty() && !error;
        repeat->valid = valid;
        ok->setEnabled(valid);
        return error;
    };
    // Each field re-validates the other when its own text changed, so both show the same
    // message; the other field finds its text unchanged and stops the exchange there.
    // What they remember is a PIN: in secret storage, wiped when the checks go with their fields.
    auto previousFirst = std::make_shared<global::SecretString>();
    auto previousRepeat = std::make_shared<global::SecretString>();
    first->setCheck([=](const QString& text) {
        auto error = check(text, repeat->value());
        if (global::SecretString now = toSecret(text); now != *previousFirst) {
            *previousFirst = std::move(now);
            repeat->revalidate();
        }
        return error;
    });
    repeat->setCheck([=](const QString& text) {
        auto error = check(text, first->value());
        if (global::SecretString now = toSecret(text); now != *previousRepeat) {
            *previousRepeat = std::move(now);
            first->revalidate();
        }
        return error;
    });
    QObject::connect(ok, &QPushButton::clicked, page,
                     [this, repeat, window, pinChange] { savePin(repeat->secret(), window, pinChange); });
    form->runFirstValidation();
    describeEntry(first, catalog("a11y.pin"));
    describeEntry(repeat, catalog("a11y.pin_repeat"));
    new FocusOnShow(first, page);
    return page;
}

void PinSetupFlow::savePin(global::SecretString password, Window* window, bool pinChange) {
    // On a failed save the store keeps the previous PIN in force (or none), one the file knows.
    if (auto error = m_store.setPin(std::move(password))) {
        global::Log(error->message());
        PageBuilder back;
        if (!pinChange) back = [this](Window* w) { w->setContent(setPinPage(w, false)); };
        m_pages.errorPage(false, catalog("setpin.fail_save"), error, {}, window, std::move(back));
        return;
    }
    m_pages.mainPage(window);
}

}  // namespace app
