// The account list model: its rows follow the store, a refresh tells its views, and what a card
// and a screen reader show of each account comes from it.
#include <QtTest>
#include <QAccessible>
#include <QScrollBar>
#include <QSignalSpy>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/accounts/accountmodel.h"
#include "app/accounts/hotpstates.h"
#include "app/accounts/listotp.h"
#include "i18n/i18n.h"
#include "store/otpcodes.h"
#include "store/store.h"

using app::AccountKind;
using app::AccountListModel;

namespace {

// RFC 4226 / RFC 6238: the ASCII secret "12345678901234567890".
const char* const kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

std::shared_ptr<parseurl::OtpURL> account(const std::string& type, const std::string& issuer,
                                          const std::string& address = {}) {
    auto a = std::make_shared<parseurl::OtpURL>();
    a->Type = type;
    a->Issuer = issuer;
    a->Account = "anna@" + issuer;
    a->RawSecret = kSecret;
    a->Algorithm = "SHA1";
    a->Digits = 6;
    a->Totp.Period = 30;
    a->AT.TypeAccount = address.empty() ? "mobileotp" : "mobileauth";
    a->AT.Address = address;
    return a;
}

// A store in memory, a model over it with its own clock and server states.
struct Fixture {
    store::Service store;
    app::HotpStates hotp;
    int64_t now = 59;
    std::map<std::string, app::StateColor> servers;
    AccountListModel model{store, hotp,
                           [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); },
                           [this](const std::string& address) { return servers[address]; }};

    explicit Fixture(const std::vector<std::shared_ptr<parseurl::OtpURL>>& accounts) {
        add(accounts);
        model.refresh();
    }
    void add(const std::vector<std::shared_ptr<parseurl::OtpURL>>& accounts) {
        (void)store.mutate([&](store::UserData& d) {
            for (const auto& a : accounts) d.Tickets.push_back(a);
        });
    }
    void removeAt(size_t position) {
        (void)store.mutate([&](store::UserData& d) { d.Tickets.erase(position); });
    }
    [[nodiscard]] QVariant at(int row, int role) const { return model.data(model.index(row), role); }
};

std::vector<std::shared_ptr<parseurl::OtpURL>> issuers(const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<parseurl::OtpURL>> out;
    for (const auto& n : names) out.push_back(account("totp", n));
    return out;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

QStringList qs(const std::vector<std::string>& items) {
    QStringList out;
    for (const auto& s : items) out << qs(s);
    return out;
}

QStringList issuerRows(const Fixture& f) {
    QStringList out;
    for (int row = 0; row < f.model.rowCount(); ++row) out << f.at(row, AccountListModel::IssuerRole).toString();
    return out;
}

}  // namespace

class AccountModelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { i18n::SetLanguage(i18n::Language::en); }

    // Rows follow additions and removals anywhere in the store, once refreshed: a change of
    // length resets the model, the same length tells that every row's data may have changed.
    void rowsFollowTheStore() {
        struct Case {
            const char* name;
            std::vector<std::string> before;
            std::function<void(Fixture&)> change;
            std::vector<std::string> after;
            bool reset;
        };
        const std::vector<Case> cases = {
            {"added at the end",
             {"A", "B"},
             [](Fixture& f) {
                 f.add(issuers({"C", "D"}));
             },
             {"A", "B", "C", "D"},
             true},
            {"removed in the middle", {"A", "B", "C"}, [](Fixture& f) { f.removeAt(1); }, {"A", "C"}, true},
            {"all removed",
             {"A", "B"},
             [](Fixture& f) {
                 f.removeAt(1);
                 f.removeAt(0);
             },
             {},
             true},
            {"first added to none", {}, [](Fixture& f) { f.add(issuers({"A"})); }, {"A"}, true},
            {"one replaced by another",
             {"A", "B"},
             [](Fixture& f) {
                 f.removeAt(0);
                 f.add(issuers({"C"}));
             },
             {"B", "C"},
             false},
            {"nothing changed", {"A", "B", "C"}, [](Fixture&) {}, {"A", "B", "C"}, false},
        };
        for (const Case& c : cases) {
            Fixture f(issuers(c.before));
            QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
            QSignalSpy changes(&f.model, &QAbstractItemModel::dataChanged);
            c.change(f);
            // Until the refresh the views keep the rows they know of.
            QCOMPARE(f.model.rowCount(), static_cast<int>(c.before.size()));
            f.model.refresh();
            QVERIFY2(issuerRows(f) == qs(c.after), c.name);
            QCOMPARE(f.model.length(), static_cast<int64_t>(c.after.size()));
            QVERIFY2(resets.size() == (c.reset ? 1 : 0), c.name);
            // Without a reset, one signal covers every row.
            QVERIFY2(changes.size() == (c.reset || c.after.empty() ? 0 : 1), c.name);
            if (!changes.isEmpty()) {
                QCOMPARE(changes[0][0].value<QModelIndex>().row(), 0);
                QCOMPARE(changes[0][1].value<QModelIndex>().row(), static_cast<int>(c.after.size()) - 1);
            }
            // Past the end: no account, no name.
            const app::AccountRow past = f.model.row(f.model.length());
            QVERIFY2(past.account == nullptr, c.name);
            QVERIFY2(f.model.spokenName(f.model.length()).isEmpty(), c.name);
            QVERIFY2(!f.at(f.model.rowCount(), Qt::DisplayRole).isValid(), c.name);
        }
    }

    // A row is read when asked for: the code of the clock's time, an HOTP code once revealed
    // and its button while it cools down, a push server's state, and the names a reader hears.
    void rowsShowWhatTheCardShows() {
        struct Case {
            const char* name;
            std::shared_ptr<parseurl::OtpURL> account;
            std::function<void(Fixture&)> setup;
            AccountKind kind;
            std::string title;
            std::string spoken;
            bool revealed;
            bool nextEnabled;
        };
        auto hotpAt = [](uint64_t counter) {
            auto a = account("hotp", "Bank");
            a->Hotp.Counter = counter;
            return a;
        };
        const std::string hiddenCode = store::updateOtpCode(*hotpAt(0), false, 0);
        const std::vector<Case> cases = {
            {"totp at 59", account("totp", "Mail"), [](Fixture&) {}, AccountKind::totp, "287082",
             "Mail (anna@Mail), code 2 8 7 0 8 2", false, true},
            {"totp at 1111111109", account("totp", "Mail"), [](Fixture& f) { f.now = 1111111109; }, AccountKind::totp,
             "081804", "Mail (anna@Mail), code 0 8 1 8 0 4", false, true},
            {"hotp not asked for", hotpAt(0), [](Fixture&) {}, AccountKind::hotp, hiddenCode,
             "Bank (anna@Bank), code hidden, press Next code", false, true},
            {"hotp revealed, cooling down", hotpAt(1), [](Fixture& f) { f.hotp.set(f.model.row(0).account, true); },
             AccountKind::hotp, "287082", "Bank (anna@Bank), code 2 8 7 0 8 2", true, false},
            {"hotp revealed, cooled down", hotpAt(0), [](Fixture& f) { f.hotp.set(f.model.row(0).account, false); },
             AccountKind::hotp, "755224", "Bank (anna@Bank), code 7 5 5 2 2 4", true, true},
            {"push connecting", account("totp", "Corp", "https://a.example"), [](Fixture&) {}, AccountKind::push,
             "ZivaDeza", "Corp (anna@Corp), connecting to the login server", false, true},
            {"push connected", account("totp", "Corp", "https://a.example"),
             [](Fixture& f) { f.servers["https://a.example"].Color = app::blue; }, AccountKind::push, "ZivaDeza",
             "Corp (anna@Corp), waiting for login requests", false, true},
            {"push failed", account("totp", "Corp", "https://a.example"),
             [](Fixture& f) {
                 f.servers["https://a.example"] = {app::blue, global::Error("no route to host")};
             },
             AccountKind::push, "ZivaDeza", "Corp (anna@Corp), no connection to the login server", false, true},
        };
        for (const Case& c : cases) {
            Fixture f({c.account});
            c.setup(f);
            const app::AccountRow r = f.model.row(0);
            QVERIFY2(r.account == c.account, c.name);
            QVERIFY2(r.kind == c.kind, c.name);
            QCOMPARE(r.title, qs(c.title));
            QCOMPARE(r.spokenName, qs(c.spoken));
            QVERIFY2(r.revealed == c.revealed && r.nextEnabled == c.nextEnabled, c.name);
            QCOMPARE(r.copyName,
                     QString::fromStdString("Copy code: " + c.account->Issuer + " (anna@" + c.account->Issuer + ")"));
            QCOMPARE(r.errorName, QString::fromStdString("Server error: " + c.account->Issuer + " (anna@" +
                                                         c.account->Issuer + ")"));
            // The roles answer the same as the row.
            QCOMPARE(f.at(0, Qt::DisplayRole).toString(), qs(c.title));
            QCOMPARE(f.at(0, Qt::AccessibleTextRole).toString(), qs(c.spoken));
            QCOMPARE(f.model.spokenName(0), qs(c.spoken));
            QCOMPARE(f.at(0, AccountListModel::KindRole).toInt(), static_cast<int>(c.kind));
            QCOMPARE(f.at(0, AccountListModel::RevealedRole).toBool(), c.revealed);
            QCOMPARE(f.at(0, AccountListModel::NextEnabledRole).toBool(), c.nextEnabled);
            QCOMPARE(f.at(0, AccountListModel::ErrorRole).toString().isEmpty(), r.server.Error == std::nullopt);
        }
    }

    // The list view and the screen reader read the model: a refresh moves every card in view to
    // the new code, and a row out of view is named by the model as its card would be, also
    // after the store changed under it.
    void viewAndReaderReadTheModel() {
        std::vector<std::shared_ptr<parseurl::OtpURL>> many;
        for (int i = 0; i < 30; ++i) many.push_back(account("totp", "Issuer " + std::to_string(i)));
        Fixture f(many);
        app::AccountList list(&f.model, {});
        list.resize(320, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const auto cards = list.visibleCards();
        QVERIFY(!cards.empty() && static_cast<int64_t>(cards.size()) < f.model.length());
        for (app::OtpCard* card : cards) QCOMPARE(card->titleLabel()->text(), QStringLiteral("287082"));

        f.now = 1111111109;
        list.Refresh();
        for (app::OtpCard* card : list.visibleCards()) {
            QCOMPARE(card->titleLabel()->text(), QStringLiteral("081804"));
            QCOMPARE(card->spokenName(), f.model.spokenName(card->row()));
        }

        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&list);
        QVERIFY(reader != nullptr);
        QCOMPARE(reader->childCount(), 30);
        QCOMPARE(reader->child(0)->text(QAccessible::Name),
                 QStringLiteral("Issuer 0 (anna@Issuer 0), code 0 8 1 8 0 4"));
        QAccessibleInterface* far = reader->child(25);
        QVERIFY(far != nullptr && far->object() == nullptr);  // no card: out of view
        QCOMPARE(far->text(QAccessible::Name), QStringLiteral("Issuer 25 (anna@Issuer 25), code 0 8 1 8 0 4"));

        // The store changes under the list: a row goes, another comes at the end.
        f.removeAt(0);
        f.add({account("hotp", "Last")});
        list.Refresh();
        QCOMPARE(reader->childCount(), 30);
        QCOMPARE(reader->child(0)->text(QAccessible::Name),
                 QStringLiteral("Issuer 1 (anna@Issuer 1), code 0 8 1 8 0 4"));
        QCOMPARE(reader->child(25)->text(QAccessible::Name),
                 QStringLiteral("Issuer 26 (anna@Issuer 26), code 0 8 1 8 0 4"));
        QCOMPARE(reader->child(29)->text(QAccessible::Name),
                 QStringLiteral("Last (anna@Last), code hidden, press Next code"));
        QCOMPARE(list.cardAt(0)->subtitleLabel()->text(), QStringLiteral("Issuer 1"));

        // Scrolled to the end, the last row has a card, filled from the model.
        list.setCurrentRow(29, false);
        app::OtpCard* last = list.cardAt(29);
        QVERIFY(last != nullptr);
        QCOMPARE(last->kind(), AccountKind::hotp);
        QCOMPARE(last->spokenName(), QStringLiteral("Last (anna@Last), code hidden, press Next code"));
        QCOMPARE(reader->child(29)->object(), last);

        // Fewer rows: the reader counts only those the model has.
        f.removeAt(0);
        f.removeAt(0);
        list.Refresh();
        QCOMPARE(reader->childCount(), 28);
        QVERIFY(reader->child(28) == nullptr);
        QCOMPARE(far->text(QAccessible::Name), QStringLiteral("Issuer 28 (anna@Issuer 28), code 0 8 1 8 0 4"));
    }
};

QTEST_MAIN(AccountModelTest)
#include "accountmodel_test.moc"
