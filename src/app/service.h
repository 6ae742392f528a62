#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/kit/clock.h"
#include "app/kit/modalguard.h"
#include "app/kit/window.h"
#include "app/views.h"
#include "global/error.h"
#include "store/store.h"

class QApplication;
class QMenu;
class QObject;
class QToolBar;
class QWidget;

namespace app {

class AccountsFlow;
class AddFlow;
class AutoLock;
class ClockNotes;
class PinFlow;
class PinSetupFlow;
class PushFlow;
class RemovalFlow;
class SettingsFlow;
class Tasks;

// The composition root, one per process: it owns the account store, the window, the background
// tasks and the flows. It hands each flow only the views it uses (the store, the tasks, the pages,
// the session, the modal guard, the clock) and wires the session's signals to the flows that act
// on them; no flow reaches another or the root.
class Service final : public Navigator {
public:
    // Empty `configHome`: the user's configuration folder from XDG_CONFIG_HOME or HOME.
    explicit Service(std::string configHome = {});
    ~Service() override;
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
    // The end of the process with `status`, after Run or a failed start: our objects go; on
    // Wayland the process then ends here (see the definition), elsewhere `status` comes back
    // for main to return.
    int Finish(int status);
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
    [[nodiscard]] Session& session() { return m_session; }
    [[nodiscard]] ModalGuard& modals() { return m_modals; }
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

    // ---- seams ----
    // The time and the tickers' pace every flow runs on.
    Clock clock;
    // How long a quit asked for by a signal waits for an activation under way.
    std::chrono::milliseconds activationGrace{5000};
    // Ends the process (the warning window's button). Default: leave the event loop with `code`.
    std::function<void(int)> exitProcess;

    // ---- the pages (Navigator) ----
    void mainPage(Window* window) override;
    void freshMainPage(Window* window) override;
    bool updateMainPage() override;
    [[nodiscard]] bool mainPageShown(const Window* window) const override;
    void pinPage(Window* window, PinPageState state, std::string data) override;
    [[nodiscard]] QWidget* setupPage(Window* window, bool pinChange) override;
    void errorPage(bool stop, const QString& message, const std::optional<global::Error>& error,
                   std::function<void()> onBack, Window* window, PageBuilder destination = {}) override;
    void errorDialog(const QString& title, const QString& message, std::function<void()> callback,
                     Window* window) override;
    [[nodiscard]] QToolBar* backToolBar(const QString& title, std::function<void()> onBack, Window* window) override;
    void addDialog(Window* window) override;
    [[nodiscard]] QMenu* settingsMenu(Window* window, QWidget* owner) override;
    void deleteQuestion(const store::OtpPtr& account, Window* window) override;

private:
    // Every object of ours but the QApplication, in the order the members would go: the window
    // and its pages before the flows their callbacks name, answers on their way with the task
    // runner.
    void releaseAllButApplication();
    // Stops the list refresh, the automatic lock and every push poller.
    void stopMainPageWork();
    void connectSession();

    store::Service m_store;
    Session m_session;
    ModalGuard m_modals;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<QObject> m_gui;
    std::unique_ptr<Tasks> m_tasks;
    std::unique_ptr<ClockNotes> m_clockNotes;
    std::unique_ptr<RemovalFlow> m_removal;
    std::unique_ptr<PushFlow> m_push;
    std::unique_ptr<PinSetupFlow> m_pinSetup;
    std::unique_ptr<PinFlow> m_pinFlow;
    std::unique_ptr<AccountsFlow> m_accounts;
    std::unique_ptr<AutoLock> m_autoLock;
    std::unique_ptr<AddFlow> m_addFlow;
    std::unique_ptr<SettingsFlow> m_settings;
};

}  // namespace app
