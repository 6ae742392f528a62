// The pages with the keyboard alone and as a screen reader reads them: the account list's keys,
// the cards' and buttons' names, pop-ups as dialogs, the PIN fields' names and messages.
#include <QtTest>
#include <QAccessible>
#include <QClipboard>
#include <QScrollBar>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/accounts/listotp.h"
#include "app/kit/entries.h"
#include "app/kit/theme.h"
#include "harness.h"

using app::OtpCard;
using apptest::Harness;
using apptest::u8;

namespace {

const std::string kPin = "123456";
constexpr int64_t kNow = 1'700'000'000;

parseurl::OtpURL account(const char* type, const std::string& issuer, const std::string& name) {
    parseurl::OtpURL a;
    a.Type = type;
    a.Issuer = issuer;
    a.Account = name;
    a.RawSecret = "JBSWY3DPEHPK3PXP";
    a.Algorithm = "SHA1";
    a.Digits = 6;
    a.Totp.Period = 30;
    a.AT.TypeAccount = "mobileotp";
    return a;
}

// The language the program starts in, as its settings file says.
void startIn(Harness& h, i18n::Language language) {
    i18n::SetLanguage(language);
    const std::filesystem::path folder = std::filesystem::path(h.machine.configHome) / "corvane-2fa-desktop";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.cfg")
        << (language == i18n::Language::en ? R"({"language":"en"})" : R"({"language":"ru"})");
}

void plant(Harness& h, const std::vector<parseurl::OtpURL>& accounts) {
    store::Service vault;
    vault.SetMachineIDPaths(h.machine.machineID);
    (void)vault.mutate([&](store::UserData& d) {
        d.Period = 600;
        for (const auto& a : accounts) d.Tickets.push_back(std::make_shared<parseurl::OtpURL>(a));
    });
    store::AppFolder folder(h.machine.configHome);
    if (auto err = store::SaveTickets(vault, folder, kPin, store::kApplicationSalt)) QFAIL(err->message().c_str());
}

std::vector<parseurl::OtpURL> many(int n) {
    std::vector<parseurl::OtpURL> accounts;
    accounts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        accounts.push_back(account("totp", "Issuer " + std::to_string(i), "user" + std::to_string(i)));
    return accounts;
}

// Starts on the planted file and unlocks it with the keyboard alone.
void open(Harness& h) {
    h.service->clock.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    h.service->clock.tick = std::chrono::milliseconds(10);
    QVERIFY(h.start());
    auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
    QVERIFY(field != nullptr);
    QTRY_COMPARE(QApplication::focusWidget(), field);
    apptest::type(field, QString::fromStdString(kPin));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(h.page()->objectName(), QStringLiteral("mainPage"));
}

app::AccountList* list(Harness& h) { return h.find<app::AccountList>("otpList"); }

// The card that has the keyboard, or nullptr.
OtpCard* focusedCard() { return qobject_cast<OtpCard*>(QApplication::focusWidget()); }

QAccessibleInterface* iface(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused != nullptr);
    QTest::keyClick(focused, static_cast<Qt::Key>(k), mods);
}

}  // namespace

class AccessTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        i18n::SetLanguage(i18n::Language::ru);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }

    void arrowsWalkTheListAndKeepTheSelectedCardInView() {
        Harness h;
        plant(h, many(12));
        open(h);
        auto* l = list(h);
        // After the unlock the first card has the keyboard.
        QTRY_VERIFY(focusedCard() != nullptr);
        QCOMPARE(focusedCard()->row(), int64_t(0));
        QCOMPARE(l->currentRow(), int64_t(0));

        auto whollyInView = [l](OtpCard* c) {
            return c != nullptr && c->y() >= 0 && c->y() + c->height() <= l->viewport()->height();
        };
        const struct {
            int key;
            int64_t row;
        } steps[] = {{Qt::Key_Down, 1},  {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_End, 11},
                     {Qt::Key_Down, 11}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0}, {Qt::Key_PageDown, 3}};
        for (const auto& step : steps) {
            key(step.key);
            OtpCard* c = focusedCard();
            QVERIFY(c != nullptr);
            QCOMPARE(c->row(), step.row);
            QCOMPARE(l->currentRow(), step.row);
            QVERIFY(whollyInView(c));
            QVERIFY(c->isCurrent());
        }
        // Only the selected card is in the Tab chain; Tab goes into its buttons, in their order.
        int currentCards = 0;
        for (OtpCard* c : l->visibleCards()) currentCards += c->focusPolicy() != Qt::NoFocus ? 1 : 0;
        QCOMPARE(currentCards, 1);
        OtpCard* selected = focusedCard();
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), selected->copyButton());
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), selected->deleteButton());
        // Arrows from a button move on like from the card.
        key(Qt::Key_Down);
        QCOMPARE(focusedCard()->row(), int64_t(4));

        // Scrolled by other means (a wheel, the scroll bar) the selection follows into view and
        // the keyboard stays on its card, whichever card of the ring now shows it.
        l->verticalScrollBar()->setValue(l->verticalScrollBar()->maximum());
        QVERIFY(focusedCard() != nullptr);
        QVERIFY(whollyInView(focusedCard()));
        QCOMPARE(focusedCard()->row(), l->currentRow());
        QVERIFY(l->currentRow() >= 8);
        l->verticalScrollBar()->setValue(0);
        QVERIFY(whollyInView(focusedCard()));
        QCOMPARE(focusedCard()->row(), l->currentRow());
        key(Qt::Key_Down);
        QCOMPARE(focusedCard()->row(), l->currentRow());
    }

    void cardKeysActOnTheSelectedAccount() {
        Harness h;
        plant(h, {account("totp", "Alpha", "a@x"), account("hotp", "Beta", "b@x"), account("totp", "Gamma", "g@x")});
        open(h);
        QTRY_VERIFY(focusedCard() != nullptr);
        OtpCard* first = focusedCard();
        key(Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(first->code));
        QCOMPARE(first->accessibleDescription(), apptest::catalogText("a11y.copied"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(first->code));
        // Pressed on the copy button, the button tells it.
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), first->copyButton());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        key(Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(first->code));
        QCOMPARE(first->copyButton()->accessibleDescription(), apptest::catalogText("a11y.copied"));

        // The HOTP card (Down from the button as from the card): hidden until N reveals the
        // next code, which copying then takes.
        key(Qt::Key_Down);
        OtpCard* hotp = focusedCard();
        QCOMPARE(hotp->subtitleLabel()->text(), QStringLiteral("Beta"));
        QVERIFY(hotp->spokenName().contains(u8("код скрыт")));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        key(Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        key(Qt::Key_N);
        QVERIFY(!hotp->nextButton()->isEnabled());
        QVERIFY(!hotp->spokenName().contains(u8("код скрыт")));
        key(Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(hotp->code));

        // Delete asks first; the dialog takes the keyboard on No, and Escape gives it back.
        key(Qt::Key_Delete);
        auto* popup = apptest::shownPopup();
        QVERIFY(popup != nullptr);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("confirmNo"));
        QAccessibleInterface* dialog = iface(popup);
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), apptest::catalogText("listotp.delete_token"));
        QCOMPARE(dialog->text(QAccessible::Description), apptest::catalogText("listotp.request_it_department"));
        QVERIFY(dialog->state().modal);
        // The page behind is out of the reader's reach while the question is open.
        QAccessibleInterface* window = iface(h.window());
        QCOMPARE(window->childCount(), 1);
        QCOMPARE(window->child(0)->object(), popup);
        key(Qt::Key_Escape);
        QVERIFY(apptest::shownPopup() == nullptr);
        QCOMPARE(focusedCard(), hotp);
        QVERIFY(window->childCount() > 1);

        key(Qt::Key_Delete);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("confirmYes"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(list(h)->length(), int64_t(2));
        // The keyboard stays in the list, on the card now in the removed one's place.
        QTRY_VERIFY(focusedCard() != nullptr);
        QCOMPARE(focusedCard()->subtitleLabel()->text(), QStringLiteral("Gamma"));
    }

    void namesSayTheAccount_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("remove");
        QTest::addColumn<QString>("hidden");
        QTest::addColumn<QString>("list");
        QTest::newRow("ru") << int(i18n::Language::ru) << u8("Копировать код: Beta (b@x)")
                            << u8("Следующий код: Beta (b@x)") << u8("Удалить: Beta (b@x)")
                            << u8("Beta (b@x), код скрыт, нажмите «Следующий код»") << u8("Аккаунты");
        QTest::newRow("en") << int(i18n::Language::en) << u8("Copy code: Beta (b@x)") << u8("Next code: Beta (b@x)")
                            << u8("Delete: Beta (b@x)") << u8("Beta (b@x), code hidden, press Next code")
                            << u8("Accounts");
    }
    void namesSayTheAccount() {
        QFETCH(int, language);
        QFETCH(QString, copy);
        QFETCH(QString, next);
        QFETCH(QString, remove);
        QFETCH(QString, hidden);
        QFETCH(QString, list);
        Harness h;
        startIn(h, static_cast<i18n::Language>(language));
        plant(h, {account("totp", "Alpha", "a@x"), account("hotp", "Beta", "b@x")});
        open(h);
        QTRY_VERIFY(focusedCard() != nullptr);
        auto* l = ::list(h);
        QAccessibleInterface* li = iface(l);
        QCOMPARE(li->role(), QAccessible::List);
        QCOMPARE(li->text(QAccessible::Name), list);
        QCOMPARE(li->childCount(), 2);

        OtpCard* totp = l->cardAt(0);
        QAccessibleInterface* item = li->child(0);
        QCOMPARE(item->object(), totp);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->parent()->object(), l);
        QVERIFY(item->state().focused);
        QVERIFY(item->state().selected);
        // The code digit by digit.
        QString digits;
        for (const char c : totp->code) digits += (digits.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char(c);
        QVERIFY2(item->text(QAccessible::Name).startsWith(QStringLiteral("Alpha (a@x), ")),
                 qPrintable(item->text(QAccessible::Name)));
        QVERIFY(item->text(QAccessible::Name).endsWith(digits));
        // Its children are its visible buttons, not the labels its name speaks for.
        QCOMPARE(item->childCount(), 2);
        QCOMPARE(item->child(0)->object(), totp->copyButton());

        OtpCard* hotp = l->cardAt(1);
        QAccessibleInterface* second = li->child(1);
        QCOMPARE(second->text(QAccessible::Name), hidden);
        QCOMPARE(iface(hotp->copyButton())->text(QAccessible::Name), copy);
        QCOMPARE(iface(hotp->nextButton())->text(QAccessible::Name), next);
        QCOMPARE(iface(hotp->deleteButton())->text(QAccessible::Name), remove);
        QCOMPARE(second->childCount(), 3);
        // Visible texts stay as they were.
        QCOMPARE(hotp->titleLabel()->text(), QStringLiteral("_ _ _ _ _ _ "));
        QVERIFY(hotp->copyButton()->text().isEmpty());

        // The window: a frame named as the window.
        QAccessibleInterface* window = iface(h.window());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), h.window()->windowTitle());
    }

    // A reader says "n of m" from the item's index and the list's child count: both count every
    // account, whichever few rows have a card, wherever the list is scrolled.
    void aCardsPlaceCountsEveryAccount() {
        Harness h;
        plant(h, many(40));
        open(h);
        QTRY_VERIFY(focusedCard() != nullptr);
        auto* l = list(h);
        QAccessibleInterface* li = iface(l);
        key(Qt::Key_End);
        OtpCard* last = focusedCard();
        QVERIFY(last != nullptr);
        QCOMPARE(last->row(), int64_t(39));
        QVERIFY(l->visibleCards().size() < 40);
        QCOMPARE(li->childCount(), 40);
        QAccessibleInterface* item = iface(last);
        QCOMPARE(item->parent()->object(), l);
        QCOMPARE(li->indexOfChild(item), 39);
        QCOMPARE(li->child(39)->object(), last);

        // A row out of view: an item named as its card would be, off screen, at its own place.
        QAccessibleInterface* first = li->child(0);
        QVERIFY(first != nullptr && first->isValid());
        QVERIFY(first->object() == nullptr);
        QCOMPARE(first->role(), QAccessible::ListItem);
        QVERIFY(first->state().offscreen);
        QVERIFY2(first->text(QAccessible::Name).startsWith(QStringLiteral("Issuer 0 (user0), ")),
                 qPrintable(first->text(QAccessible::Name)));
        QCOMPARE(first->parent()->object(), l);
        QCOMPARE(li->indexOfChild(first), 0);
        QCOMPARE(li->child(0), first);

        // Back at the top the card stands at its row again.
        key(Qt::Key_Home);
        QCOMPARE(li->child(0)->object(), focusedCard());
        QCOMPARE(li->indexOfChild(iface(focusedCard())), 0);
    }

    void wrongPinIsAnAlertAndTheWaitIsAnnounced() {
        Harness h;
        h.writeVault(kPin, 1);
        QVERIFY(h.start());
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        QCOMPARE(iface(field)->text(QAccessible::Name), u8("PIN-код"));
        auto* ok = h.find<QPushButton>("okButton");
        QCOMPARE(iface(ok)->text(QAccessible::Name), QStringLiteral("OK"));
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
            field->selectAll();
            apptest::type(field, QStringLiteral("000000"));
            QTest::keyClick(field, Qt::Key_Return);
            if (attempt == 3) break;
            QTRY_VERIFY(apptest::shownPopup() != nullptr);
            QAccessibleInterface* alert = iface(apptest::shownPopup());
            QCOMPARE(alert->role(), QAccessible::AlertMessage);
            QCOMPARE(alert->text(QAccessible::Name), apptest::catalogText("pinpage.wrong_pin"));
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("wrongPinOk"));
            QCOMPARE(iface(QApplication::focusWidget())->text(QAccessible::Name), QStringLiteral("OK"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY(apptest::shownPopup() == nullptr);
        }
        // The wait: the keyboard on its message, named once, not at every tick.
        auto* label = h.find<QLabel>("labelPinError");
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(label));
        const QString name = iface(label)->text(QAccessible::Name);
        QVERIFY(!name.isEmpty());
        QTRY_VERIFY(label->text() != name);
        QCOMPARE(iface(label)->text(QAccessible::Name), name);
        // Its end: back on the field, which says it may be typed in again.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        QCOMPARE(iface(field)->text(QAccessible::Description), apptest::catalogText("a11y.wait_over"));
    }

    void theNinthFailureWarnsOnTheButtonThatTakesTheKeyboard() {
        Harness h;
        h.writeVault(kPin, 1);
        QVERIFY(h.start());
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        for (int attempt = 1; attempt <= 9; ++attempt) {
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
            field->selectAll();
            apptest::type(field, QStringLiteral("000000"));
            QTest::keyClick(field, Qt::Key_Return);
            if (attempt % 3 != 0) {
                QTRY_VERIFY(apptest::shownPopup() != nullptr);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            } else {
                // A wait: the keyboard on its message until it ends.
                QTRY_COMPARE(QApplication::focusWidget(), h.find<QWidget>("labelPinError"));
            }
        }
        auto* warning = h.find<QPushButton>("warningBtn");
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(warning));
        QCOMPARE(iface(warning)->text(QAccessible::Name), QStringLiteral("OK"));
        QCOMPARE(iface(warning)->text(QAccessible::Description), apptest::catalogText("pinpage.warning_1"));
        // Its OK leads back to the field, once more.
        QTest::keyClick(warning, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
    }

    void setupFieldsAreNamedAndCarryTheirMessages_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("repeat");
        QTest::newRow("ru") << int(i18n::Language::ru) << u8("PIN-код") << u8("Повторите PIN-код");
        QTest::newRow("en") << int(i18n::Language::en) << u8("PIN code") << u8("Repeat the PIN code");
    }
    void setupFieldsAreNamedAndCarryTheirMessages() {
        QFETCH(int, language);
        QFETCH(QString, pin);
        QFETCH(QString, repeat);
        Harness h;
        startIn(h, static_cast<i18n::Language>(language));
        QVERIFY(h.start());
        auto* first = h.find<app::FormEntry>("pinEntry");
        auto* second = h.find<app::FormEntry>("pinRepeatEntry");
        QCOMPARE(iface(first)->text(QAccessible::Name), pin);
        QCOMPARE(iface(second)->text(QAccessible::Name), repeat);
        QVERIFY(!iface(first)->text(QAccessible::Description).contains(apptest::catalogText("setpin.pin_ivailable")));
        apptest::type(first, QStringLiteral("123456"));
        apptest::type(second, QStringLiteral("123457"));
        QCOMPARE(iface(second)->text(QAccessible::Description), apptest::catalogText("setpin.pin_ivailable"));
        QCOMPARE(iface(first)->text(QAccessible::Description), apptest::catalogText("setpin.pin_ivailable"));
        QTest::keyClick(second, Qt::Key_Backspace);
        apptest::type(second, QStringLiteral("6"));
        QVERIFY(!iface(second)->text(QAccessible::Description).contains(apptest::catalogText("setpin.pin_ivailable")));
    }

    // N by its place on the keyboard: under a Russian layout the same key gives "т" (xkb keycode
    // 57, keysym Cyrillic_te), and that is the next-code key too; other letters and N with a
    // modifier are not.
    void nextCodeKeyWorksInEitherLayout_data() {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("next");
        QTest::newRow("Russian layout: т") << 0x0422 << u8("т") << int(Qt::NoModifier) << true;
        QTest::newRow("Russian layout, Caps Lock: Т") << 0x0422 << u8("Т") << int(Qt::NoModifier) << true;
        QTest::newRow("US layout: n") << int(Qt::Key_N) << QStringLiteral("n") << int(Qt::NoModifier) << true;
        QTest::newRow("Russian layout: ь (the M key)") << 0x042C << u8("ь") << int(Qt::NoModifier) << false;
        QTest::newRow("Ctrl with т") << 0x0422 << u8("т") << int(Qt::ControlModifier) << false;
    }
    void nextCodeKeyWorksInEitherLayout() {
        QFETCH(int, qtKey);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(bool, next);
        Harness h;
        plant(h, {account("hotp", "Beta", "b@x")});
        open(h);
        QTRY_VERIFY(focusedCard() != nullptr);
        OtpCard* hotp = focusedCard();
        QVERIFY(hotp->spokenName().contains(u8("код скрыт")));
        const auto mods = Qt::KeyboardModifiers(modifiers);
        // As the xcb and Wayland platforms deliver it: the key's code and keysym come along.
        const quint32 keysym = qtKey == 0x0422 ? 0x6d4 : (qtKey == 0x042C ? 0x6d8 : 0x6e);
        const quint32 keycode = qtKey == 0x042C ? 58 : app::kXkbKeycodeN;
        QKeyEvent press(QEvent::KeyPress, qtKey, mods, keycode, keysym, 0, text);
        QKeyEvent release(QEvent::KeyRelease, qtKey, mods, keycode, keysym, 0, text);
        QApplication::sendEvent(hotp, &press);
        QApplication::sendEvent(hotp, &release);
        QCOMPARE(!hotp->nextButton()->isEnabled(), next);
        QCOMPARE(!hotp->spokenName().contains(u8("код скрыт")), next);
    }

    // The card with the keyboard shows it by its ring, from the unlock on.
    void theSelectedCardShowsItsFocusRing() {
        Harness h;
        plant(h, {account("totp", "Alpha", "a@x"), account("totp", "Gamma", "g@x")});
        open(h);
        QTRY_VERIFY(focusedCard() != nullptr);
        OtpCard* first = focusedCard();
        const QColor ring = app::myTheme{}.Color("focus");
        auto ringAt = [&](OtpCard* c) {
            const QImage image = c->grab().toImage();
            // The ring runs along the card's left edge, inside its shadow margin.
            const QColor at = image.pixelColor(3, c->height() / 2);
            return std::abs(at.blue() - at.red()) > 40 && at.blue() > at.red();
        };
        QVERIFY(ring.isValid() && ring.blue() > ring.red());
        QVERIFY(ringAt(first));
        key(Qt::Key_Down);
        OtpCard* second = focusedCard();
        QVERIFY(second != first);
        QVERIFY(ringAt(second));
        QVERIFY(!ringAt(first));
    }

    void markdownAndBlanksStayOutOfNames() {
        Harness h;
        h.writeVault(kPin, 0);
        QVERIFY(h.start());
        auto* field = h.find<app::ValidPasswordEntry>("pinEntry");
        apptest::type(field, QString::fromStdString(kPin));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(h.page()->objectName(), QStringLiteral("startPage"));
        // No accounts: the heading takes the keyboard, and Tab goes on to Add.
        auto* heading = h.find<QLabel>("noAccounts");
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(heading));
        QCOMPARE(iface(heading)->text(QAccessible::Description), apptest::catalogText("main.add_first"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), h.find<QWidget>("addButton"));
        QCOMPARE(heading->text(), apptest::catalogText("main.no_accounts"));  // drawn as Markdown
        QCOMPARE(iface(heading)->text(QAccessible::Name), u8("У вас ещё нет аккаунтов"));

        // The add dialog: named by its caption, its field labelled by it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(apptest::shownPopup() != nullptr);
        QAccessibleInterface* dialog = iface(apptest::shownPopup());
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), u8("Строка добавления:"));
        QAccessibleInterface* entry = iface(QApplication::focusWidget());
        QCOMPARE(entry->text(QAccessible::Name), u8("Строка добавления:"));
        const auto labels = entry->relations(QAccessible::Label);
        QVERIFY(!labels.isEmpty());
        QCOMPARE(labels.first().first->object()->objectName(), QStringLiteral("addHeading"));
        // An empty link: the error pop-up is an alert over the dialog, and Escape leads back to the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("addLinkButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(apptest::shownPopup()->objectName(), QStringLiteral("dialogPopup"));
        QAccessibleInterface* alert = iface(apptest::shownPopup());
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), apptest::catalogText("getotp.padding_error"));
        QCOMPARE(alert->text(QAccessible::Description), apptest::catalogText("getotp.empty_field"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("addLinkButton"));
    }
};

QTEST_MAIN(AccessTest)
#include "access_test.moc"
