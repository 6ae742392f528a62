// Flows built from their narrow views alone: a fake navigator that records the pages asked for,
// a real store on a pretend machine, the session and the modal guard. No composition root.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/accounts/autolock.h"
#include "app/accounts/removal.h"
#include "app/kit/clock.h"
#include "app/kit/modalguard.h"
#include "app/kit/tasks.h"
#include "app/kit/window.h"
#include "app/views.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

// Records what a flow asks of the pages; builds none of them.
class FakePages final : public app::Navigator {
public:
    // Each request a flow makes, in order; the tests compare this whole list with the pages they
    // expect.
    std::vector<std::string> asked;
    bool shown = true;    // the main page is the window's content
    bool hasList = true;  // it has a list to redraw
    app::PinPageState pinState{};
    std::string pinData;

    void mainPage(app::Window*) override { asked.emplace_back("main"); }
    void freshMainPage(app::Window*) override { asked.emplace_back("fresh main"); }
    // Returns hasList, so a test can choose whether redrawing the list succeeds.
    bool updateMainPage() override {
        asked.emplace_back("update main");
        return hasList;
    }
    // Returns shown; in the removal cases, false stands for the PIN page being on top, and those
    // cases expect no page at all.
    [[nodiscard]] bool mainPageShown(const app::Window*) const override { return shown; }
    void pinPage(app::Window*, app::PinPageState state, std::string data) override {
        asked.emplace_back("pin");
        pinState = state;
        pinData = std::move(data);
    }
    QWidget* setupPage(app::Window*, bool) override {
        asked.emplace_back("setup");
        return nullptr;
    }
    void errorPage(bool, const QString&, const std::optional<global::Error>&, std::function<void()> onBack,
                   app::Window*, app::PageBuilder) override {
        asked.emplace_back("error");
        back = std::move(onBack);
    }
    void errorDialog(const QString&, const QString&, std::function<void()> callback, app::Window*) override {
        asked.emplace_back("error dialog");
        back = std::move(callback);
    }
    QToolBar* backToolBar(const QString&, std::function<void()>, app::Window*) override { return nullptr; }
    void addDialog(app::Window*) override { asked.emplace_back("add"); }
    QMenu* settingsMenu(app::Window*, QWidget*) override { return nullptr; }
    void deleteQuestion(const store::OtpPtr&, app::Window*) override { asked.emplace_back("delete question"); }

    // Keeps only the callback from the latest errorPage or errorDialog call; each call replaces
    // the one before.
    std::function<void()> back;
};

// Every account made here shares its user, secret, algorithm and digit count, so accounts differ
// only by issuer, and the removal chooser can pick one by issuer alone.
store::OtpPtr totp(const std::string& issuer) {
    auto account = std::make_shared<parseurl::OtpURL>();
    account->Type = "totp";
    account->Issuer = issuer;
    account->Account = "user";
    account->RawSecret = "JBFHX9CSUMMI2IFV";
    account->Algorithm = "SHA1";
    account->Digits = 6;
    return account;
}

// A store on a pretend machine with a PIN in force and `issuers` saved in it.
struct Vault {
    testsupport::FakeMachine machine;
    // Declared after machine on purpose: members are built in declaration order, so
    // machine.configHome exists when the store's folder is made.
    store::Service store{store::AppFolder(machine.configHome)};

    explicit Vault(const std::vector<std::string>& issuers) {
        store.SetMachineIDPaths(machine.machineID);
        // Without a PIN the store would not be in the state the flows expect, so a failure stops
        // the whole run here rather than letting later checks fail for an unrelated reason.
        if (auto err = store.setPin(global::SecretString("1234"))) qFatal("the PIN was not set");
        (void)store.mutate([&](store::UserData& d) {
            for (const auto& issuer : issuers) d.Tickets.push_back(totp(issuer));
        });
    }
};

}  // namespace

class FlowsTest : public QObject {
    Q_OBJECT

private slots:
    // A hold and its copies count as one: releasing any copy ends it, and the guard stays active
    // while any distinct hold is alive.
    void holdsCountOnceWhateverIsCopied() {
        app::ModalGuard guard;
        QVERIFY(!guard.active());
        app::ModalGuard::Hold first = guard.hold();
        app::ModalGuard::Hold copy = first;
        {
            app::ModalGuard::Hold second = guard.hold();
            QVERIFY(guard.active());
        }  // the second pop-up has gone; the first is still open
        QVERIFY(guard.active());
        // The guard goes from active to inactive here although first was never released;
        // first.held() then reports false and its own release does nothing more.
        copy.release();  // any copy ends the hold it shares, once
        QVERIFY(!guard.active());
        QVERIFY(!first.held());
        first.release();
        QVERIFY(!guard.active());

        // The last copy going ends a hold nobody released: a pop-up deleted with its page.
        auto callback = std::make_unique<std::function<void()>>([hold = guard.hold()]() mutable { hold.release(); });
        QVERIFY(guard.active());
        callback.reset();
        QVERIFY(!guard.active());
    }

    void theLockWaitsForPopUpsThenForgetsAndShowsThePinPage() {
        Vault vault({"A", "B"});
        FakePages pages;
        app::Session session;
        app::ModalGuard modals;
        app::Clock clock;
        // A 1 ms tick against a period of 5 makes the countdown reach zero within a few
        // milliseconds, so the 60 ms wait below passes it many times over.
        clock.tick = std::chrono::milliseconds(1);
        (void)vault.store.mutate([](store::UserData& d) { d.Period = 5; });
        app::AutoLock lock(vault.store, pages, session, modals, clock);
        QCOMPARE(lock.lockPeriod(), int64_t(5));

        QSignalSpy left(&session, &app::Session::mainPageLeft);
        QSignalSpy forgotten(&session, &app::Session::accountsForgotten);
        app::Window window;
        window.setContent(new QWidget);
        app::ModalGuard::Hold popup = modals.hold();
        // The countdown starts while popup is held, so only that hold keeps the lock back.
        lock.startCountdown(nullptr, &window);
        // An open pop-up holds the countdown: many times the period passes and nothing locks.
        QTest::qWait(60);
        QVERIFY(pages.asked.empty());
        QVERIFY(!vault.store.lockedAway());

        popup.release();
        // The lock fires from the clock after the release, so the check polls rather than looking
        // once.
        QTRY_COMPARE(pages.asked, std::vector<std::string>{"pin"});
        QCOMPARE(pages.pinState, app::PinPageLock);
        QVERIFY(!pages.pinData.empty());  // the data file as read afresh
        QVERIFY(vault.store.lockedAway());
        QCOMPARE(vault.store.size(), size_t(0));
        // One mainPageLeft signal for the one lock.
        QCOMPARE(left.count(), 1);  // the page's work stops once, not twice
        QCOMPARE(forgotten.count(), 1);
    }

    void serverRemovalsRedrawOrRebuildTheMainPage() {
        struct Case {
            const char* name;
            std::vector<std::string> stored;
            std::string removed;
            bool shown;  // the main page is the window's content
            std::vector<std::string> asked;
            size_t left;
        };
        // Traced for the first case: A is removed from {A, B}, leaving 1; done is true because 1 <
        // 2, and only the list is redrawn.
        const std::vector<Case> cases = {
            {"one of two: the list is redrawn", {"A", "B"}, "A", true, {"update main"}, 1},
            {"the last one: the no-accounts page", {"A"}, "A", true, {"fresh main"}, 0},
            {"the last one behind the PIN page: no page", {"A"}, "A", false, {}, 0},
            {"none chosen: nothing", {"A"}, "Z", true, {}, 1},
        };
        for (const Case& c : cases) {
            Vault vault(c.stored);
            FakePages pages;
            pages.shown = c.shown;
            app::Tasks tasks;
            app::ModalGuard modals;
            QObject gui;
            app::RemovalFlow removal(vault.store, tasks, pages, modals, &gui);
            // The chooser returns the index of the first ticket whose issuer matches, or nullopt;
            // with Z nothing matches and the store keeps its one account.
            const bool done = removal.removeWhere(
                [&](const store::TicketList& tickets) -> std::optional<size_t> {
                    for (size_t i = 0; i < tickets.size(); ++i)
                        if (tickets[i]->Issuer == c.removed) return i;
                    return std::nullopt;
                },
                false, nullptr, nullptr);
            // done must be true exactly when an account went away.
            QVERIFY2(done == (c.left < c.stored.size()), c.name);
            QVERIFY2(pages.asked == c.asked, c.name);
            QVERIFY2(vault.store.size() == c.left, c.name);
            // Whatever the case, no hold may be left behind.
            QVERIFY2(!modals.active(), c.name);
        }
    }

    void theDeleteQuestionHoldsTheScreenUntilItsRemovalEnds() {
        Vault vault({"A", "B"});
        FakePages pages;
        app::Tasks tasks;
        app::ModalGuard modals;
        QObject gui;
        app::RemovalFlow removal(vault.store, tasks, pages, modals, &gui);
        app::Window window;
        window.resizeFixed(app::kWindowSize);
        window.setContent(new QWidget);
        // Takes the first ticket's pointer under the store's read, so the question refers to
        // account A.
        const store::OtpPtr held = vault.store.read([](const store::UserData& d) { return d.Tickets[0]; });
        removal.deleteQuestion(held, &window);
        QVERIFY(modals.active());
        // The question is found among the window's children by its button's object name.
        auto* yes = window.findChild<QPushButton*>(QStringLiteral("confirmYes"));
        QVERIFY(yes != nullptr);
        yes->click();
        // The removal ends later than the click, so the guard is polled until it clears.
        QTRY_VERIFY(!modals.active());
        QCOMPARE(vault.store.size(), size_t(1));
        // One account remains, so the list is redrawn rather than the page rebuilt.
        QCOMPARE(pages.asked, std::vector<std::string>{"update main"});
    }
};

// QTEST_MAIN creates the application object and runs every private slot; the moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(FlowsTest)
#include "flows_test.moc"
