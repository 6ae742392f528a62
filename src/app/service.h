#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/accounts/autolock.h"
#include "app/accounts/mainpage.h"
#include "app/accounts/removal.h"
#include "app/add/addflow.h"
#include "app/kit/tasks.h"
#include "app/kit/window.h"
#include "app/push/clocknotes.h"
#include "app/push/push.h"
#include "app/settings/settings.h"
#include "app/unlock/pinpage.h"
#include "app/unlock/pinsetup.h"
#include "global/error.h"
#include "store/store.h"

class QApplication;
class QMenu;
class QObject;
class QToolBar;
class QWidget;

namespace app {

// The composition root, one per process: it owns the account store, the window, the background
// tasks and the flows, and keeps the state every flow shares (an open pop-up, the seams). Flows
// reach each other through it; the methods below with the flows' names forward to them.
class Service {
public:
    // Empty `configHome`: the user's configuration folder from XDG_CONFIG_HOME or HOME.
    explicit Service(std::string configHome = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // ---- start-up ----
    // Creates the application (unless one exists), theme, settings and window; `found`: another
    // instance runs, so the warning window is shown instead of the program.
    [[nodiscard]] global::MaybeError New(bool found);
    // The first page, decided by the data file: PIN setup when it is empty, else the PIN page.
    [[nodiscard]] global::MaybeError Init(Window* window);
    // The warning window's content.
    [[nodiscard]] QWidget* alertPage();
    // Runs the event loop until the window closes; the process's exit status.
    int Run();
    // At the quit: writes what a failed save left unwritten, or, while locked, logs what only the
    // PIN could write.
    void saveAtQuit();
    // Why closing the window now would lose something; empty when nothing would be lost.
    [[nodiscard]] QString closeQuestion() const;
    [[nodiscard]] Window* window() const { return m_window.get(); }

    // ---- what the flows share ----
    [[nodiscard]] store::Service& store() { return m_store; }
    [[nodiscard]] const store::Service& store() const { return m_store; }
    [[nodiscard]] Tasks& tasks() { return *m_tasks; }
    // A GUI-thread object that lives as long as the service (owner of timers that outlive pages).
    [[nodiscard]] QObject* gui() const { return m_gui.get(); }
    void SetMachineIDPaths(store::MachineIDPaths paths) { m_store.SetMachineIDPaths(std::move(paths)); }

    [[nodiscard]] PinSetupFlow& pinSetup() { return *m_pinSetup; }
    [[nodiscard]] PinFlow& pinFlow() { return *m_pinFlow; }
    [[nodiscard]] AccountsFlow& accounts() { return *m_accounts; }
    [[nodiscard]] AutoLock& autoLock() { return *m_autoLock; }
    [[nodiscard]] RemovalFlow& removal() { return *m_removal; }
    [[nodiscard]] AddFlow& addFlow() { return *m_addFlow; }
    [[nodiscard]] SettingsFlow& settings() { return *m_settings; }
    [[nodiscard]] PushFlow& push() { return *m_push; }
    // The servers' clocks and the login requests that came, with the lines that tell of them.
    [[nodiscard]] ClockNotes& clockNotes() { return *m_clockNotes; }

    // A pop-up of the program is open: the automatic lock waits for it.
    std::atomic<bool> popupIsActive{false};
    // The add-account dialog, opened by the no-accounts page and the main page's toolbar.
    std::function<void(Window*)> addAccountHook;

    // ---- seams ----
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    std::chrono::milliseconds tickInterval{1000};
    std::chrono::milliseconds flashDuration{500};
    // How long a quit asked for by a signal waits for an activation under way.
    std::chrono::milliseconds activationGrace{5000};
    // Ends the process (the warning window's button). Default: leave the event loop with `code`.
    std::function<void(int)> exitProcess;

    // ---- pages every flow uses ----
    void setContent(QWidget* page);
    // A back toolbar whose arrow opens the main page, then runs `onBack`.
    [[nodiscard]] QToolBar* goBackToolBar(const QString& title, std::function<void()> onBack, Window* window);
    // The error page; back leads to `destination`, or to the main page without one, then runs
    // `onBack`. `stop`: the main page's work stops first (when there are accounts).
    void errorPage(bool stop, const QString& message, const std::optional<global::Error>& error,
                   std::function<void()> onBack, Window* window, PageBuilder destination = {});
    void simpleErrorDialog(const QString& title, const QString& message, std::function<void()> callback,
                           Window* window);
    // Stops the list refresh, the automatic lock and every push poller.
    void stopMainPageWork();

    // ---- the flows' operations ----
    void MainPage(Window* window) { m_accounts->MainPage(window); }
    [[nodiscard]] QWidget* StartPage(Window* window) { return m_accounts->StartPage(window); }
    [[nodiscard]] QWidget* setPinPage(Window* window, bool pinChange) {
        return m_pinSetup->setPinPage(window, pinChange);
    }
    void showPinPage(Window* window, PinPageState pinStatus, std::string data) {
        m_pinFlow->showPinPage(window, pinStatus, std::move(data));
    }
    void openUrlPopUp(Window* window) { m_addFlow->openUrlPopUp(window); }
    void getOtp(const std::string& link, Window* window) { m_addFlow->getOtp(link, window); }
    void lockApp(Window* window, QMenu* settingsMenu) { m_autoLock->lockApp(window, settingsMenu); }
    [[nodiscard]] int64_t checkPeriodblockApp() const { return m_autoLock->checkPeriodblockApp(); }
    [[nodiscard]] QString choiseLabel() const { return m_settings->choiseLabel(); }
    [[nodiscard]] static int64_t savePeriod(const QString& option) { return SettingsFlow::savePeriod(option); }
    void removeToken(const store::OtpPtr& account, bool removeUser, Window* window) {
        m_removal->removeToken(account, removeUser, window);
    }
    bool removeTokenWhere(const RemovalFlow::Pick& pick, bool removeUser, Window* window, bool* whileLocked = nullptr) {
        return m_removal->removeTokenWhere(pick, removeUser, window, whileLocked);
    }
    void authSurvey(Window* window) { m_push->authSurvey(window); }

private:
    store::Service m_store;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<QObject> m_gui;
    std::unique_ptr<Tasks> m_tasks;
    std::unique_ptr<ClockNotes> m_clockNotes;
    std::unique_ptr<PushFlow> m_push;
    std::unique_ptr<PinSetupFlow> m_pinSetup;
    std::unique_ptr<PinFlow> m_pinFlow;
    std::unique_ptr<AccountsFlow> m_accounts;
    std::unique_ptr<AutoLock> m_autoLock;
    std::unique_ptr<RemovalFlow> m_removal;
    std::unique_ptr<AddFlow> m_addFlow;
    std::unique_ptr<SettingsFlow> m_settings;
};

}  // namespace app
