#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "app/theme.h"
#include "client/mavticket/mavticket.h"
#include "global/error.h"
#include "parseurl/otpurl.h"
#include "store/crypto.h"
#include "store/files.h"
#include "store/otpcodes.h"
#include "store/store.h"

class QApplication;
class QMenu;
class QObject;
class QToolBar;
class QWidget;

namespace app {

class Window;
class ValidPasswordEntry;
class ModalPopup;
class AccountList;
class OtpCard;

// The connection state of one push server: the card's status dot and, after a failed poll, its error.
struct StateColor {
    NRGBA Color = gray;
    std::optional<global::Error> Error;
};

// What a card shows of an account besides its code.
struct CardData {
    std::string Issuer;
    std::string Account;
    std::string Type;
};

// Why the PIN page is shown.
enum PinPageState : int { PinPageStart = 1, PinPageChange = 2, PinPageLock = 3 };

// Puts a page into the window: a back destination of the error page.
using PageBuilder = std::function<void(Window*)>;

// A stop function that runs `action` once, however often and from whichever thread it is called.
[[nodiscard]] std::function<void()> makeStopFunction(std::function<void()> action);

// The application service: one per process. It embeds the account store and holds the
// PIN, the window, the callbacks the main page leaves behind and the pages themselves.
class Service : public store::Service {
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
    [[nodiscard]] Window* window() const { return m_window.get(); }

    // ---- files ----
    [[nodiscard]] global::Result<std::string> openFolder() const { return m_folder.openFolder(); }
    [[nodiscard]] global::Result<store::UniqueFd> openFile(bool truncate) const { return m_folder.openFile(truncate); }
    void LoadSettings() const { m_folder.LoadSettings(); }
    [[nodiscard]] global::MaybeError SaveSettings() const { return m_folder.SaveSettings(); }
    [[nodiscard]] global::Result<std::string> getData() const { return m_folder.getData(); }
    // Writes the store under `pin`. The caller holds the store's lock.
    [[nodiscard]] global::MaybeError SaveTickets() const { return store::SaveTickets(*this, m_folder, pin, salt); }
    [[nodiscard]] const store::AppFolder& folder() const { return m_folder; }

    // ---- pages ----
    void setContent(QWidget* page);
    // The accounts, or StartPage when there are none.
    void MainPage(Window* window);
    [[nodiscard]] QWidget* StartPage(Window* window);
    [[nodiscard]] QWidget* setPinPage(Window* window, bool pinChange);
    // Keeps `password` as the PIN, saves the store under it and opens the main page.
    void savePin(const QString& password, Window* window, bool pinChange = false);
    [[nodiscard]] QWidget* pinPage(Window* window, PinPageState pinStatus, std::string data);
    // The PIN page with what surrounds it in its state, as the window's content.
    void showPinPage(Window* window, PinPageState pinStatus, std::string data);
    // Proves the typed PIN by decrypting `data` on a worker thread, then acts on the answer.
    void validatePassword(PinPageState pinStatus, const std::string& data, Window* window, QPushButton* btn,
                          QPushButton* warningBtn, QLabel* labelPinError, ValidPasswordEntry* field);
    void checkValidPadding(const global::Error& error, Window* window, PinPageState pinStatus, const std::string& data);
    void errorPinPopUp(const QString& title, Window* window);
    // Starts the 30-second wait after the `count`-th failure.
    void pinErrorLabel(int count, QLabel* label, ValidPasswordEntry* field, QPushButton* btn, QPushButton* warningBtn);
    void updateTimer(int count, int seconds, QLabel* label);
    // Empties the accounts and the data file; the page that says so.
    [[nodiscard]] QWidget* tenFalsePinPadding(Window* window);

    // ---- interface kit ----
    [[nodiscard]] QToolBar* goBackToolBar(const QString& title, std::function<void()> onBack, Window* window);
    // Without a destination, back leads to the main page.
    [[nodiscard]] QToolBar* goErrToolBar(const QString& copyText, std::function<void()> onBack, Window* window,
                                         PageBuilder destination = {});
    void errorPage(bool stop, const QString& message, const std::optional<global::Error>& error,
                   std::function<void()> onBack, Window* window, PageBuilder destination = {});
    void simpleErrorDialog(const QString& title, const QString& message, std::function<void()> callback,
                           Window* window);
    // Stops the list refresh, the automatic lock and every push poller.
    void stopMainPageWork();

    // The add-account dialog, opened by the no-accounts page and the main page's toolbar.
    std::function<void(Window*)> addAccountHook;

    // ---- adding accounts (getotp.cpp) ----
    // The add dialog: paste an activation link, Add or Cancel.
    void openUrlPopUp(Window* window);
    // Redeems a checked link: activation pop-up, exchange on a worker thread, duplicate
    // question, append, save and the main page brought up to date.
    void getOtp(const std::string& link, Window* window);
    // The activation pop-up; `onCancel` runs on its Cancel button.
    [[nodiscard]] ModalPopup* activationPopUp(Window* window, std::function<void()> onCancel);
    // Position of the first stored account with the same issuer and account name.
    [[nodiscard]] std::optional<size_t> checkDublicateToken(const parseurl::OtpURL& url) const;
    // Asks Overwrite or Duplicate; the answer puts the account in place of the one at
    // `position` or after the last one, and the add flow saves.
    void overWrtDbtTokenPopUp(size_t position, std::shared_ptr<parseurl::OtpURL> url, Window* window);
    // A newly obtained account's server: a push server that no stored push account names
    // yet gets its keep-polling flag and a polling chain (`authSurverRequest`).
    void newAuthSurverRequest(const std::string& address, const std::string& typeAccount, const std::string& tokenUID,
                              Window* window);
    // True when a stored push account has this server address.
    [[nodiscard]] bool checkMobileAuthAddress(const std::string& address) const;
    // Starts one polling chain for a server with its token list; installed by the push poller.
    std::function<void(const std::string& address, std::vector<std::string> tokens, Window* window)> authSurverRequest;
    // Settings of the activation exchange (its time limit and trusted roots are the tests' seams).
    client::mavticket::MavClient mavClient;

    // ---- state ----
    int Counter = 0;  // failed PIN entries since the last correct one
    std::string pin;  // the PIN in force, exactly as typed
    const std::string salt{store::kApplicationSalt};
    std::atomic<bool> popupIsActive{false};
    std::atomic<bool> errorWindowIsOpen{false};
    // Left by the main page; each may be called any number of times.
    std::function<void()> stopUpdateList;
    std::function<void()> stopVerifyPassword;
    std::function<void()> updatePageWithList;
    // Keep polling this server address.
    std::mutex workClientMutex;
    std::map<std::string, bool> workClientMap;

    // ---- seams ----
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    std::chrono::milliseconds tickInterval{1000};
    std::chrono::milliseconds flashDuration{500};
    // Ends the process (the warning window's button). Default: leave the event loop with `code`.
    std::function<void(int)> exitProcess;

    // ==== main page, account cards, automatic lock, settings pages, removal ====
    // Builds the list of cards and keeps in stopUpdateList / updatePageWithList what stops and redraws it.
    [[nodiscard]] AccountList* otpList(QLabel* countLabel, Window* window);
    // Starts the one-second refresh of the list's visible cards; returns its stop function.
    [[nodiscard]] std::function<void()> updateList(AccountList* list);
    void updateLabel(QLabel* countLabel);
    [[nodiscard]] QToolBar* toolBar(QMenu* settingsMenu, Window* window);
    // Fills one card's content for the account at `position`; unchanged parts are left alone.
    void cardOtp(int64_t position, const std::string& code, const std::string& account, const std::string& type,
                 OtpCard* card, AccountList* list, Window* window);
    [[nodiscard]] CardData returnCardData(int64_t position) const;
    [[nodiscard]] bool checkTypeAccount(int64_t position) const;
    [[nodiscard]] StateColor checkColorState(int64_t position) const;
    // The card text of the account at `position` at the clock's current time.
    [[nodiscard]] std::string updateOtpCode(int64_t position) const;
    // The cool-down of a card's next-code button.
    void disableBtn(int64_t position);
    // Starts the push polling of the push accounts' servers.
    void authSurvey(Window* window);

    // The automatic-lock countdown of the main page being built; `settingsMenu` is closed by the lock.
    void verifyPassword(QMenu* settingsMenu, Window* window);
    // The lock period in force, in seconds.
    [[nodiscard]] int64_t checkPeriodblockApp() const;
    // Reads the data file afresh and puts the PIN page in its lock state into the window.
    void lockApp(Window* window, QMenu* settingsMenu);

    // The settings pop-up menu; it belongs to `owner`.
    [[nodiscard]] QMenu* settingMenu(Window* window, QWidget* owner);
    [[nodiscard]] QWidget* selectionLanguagePage(Window* window);
    [[nodiscard]] QWidget* selectionPINcodePeriodPage(Window* window);
    [[nodiscard]] QString choiseLabel() const;
    [[nodiscard]] static int64_t savePeriod(const QString& option);

    // Removes the account at `position` (by the user when `removeUser`, else because its server withdrew it).
    // Callable from any thread; the page is updated on the GUI thread once the store's lock is released.
    void removeToken(int64_t position, bool removeUser, Window* window);
    // The same for the account `pick` chooses under the same hold of the exclusive lock, so that a removal
    // made by another task in between cannot shift it; false when `pick` chose none.
    bool removeTokenWhere(const std::function<std::optional<size_t>(const store::TicketList&)>& pick, bool removeUser,
                          Window* window);

    // HOTP state per list position (activeHotpMap).
    store::HotpStates activeHotpMap;
    // Connection state per push server address, written by the poller.
    mutable std::mutex SMMutex;
    std::map<std::string, StateColor> SM;
    // ==== end of main page block ====

private:
    // The page part of a removal, on the GUI thread.
    void afterRemoval(const global::MaybeError& saved, bool removeUser, bool empty, QPointer<Window> window);

    // A PIN check in flight: what the GUI thread needs once the worker has answered.
    struct PendingPinCheck {
        std::string typed;
        PinPageState pinStatus;
        std::string data;
        QPointer<Window> window;
        QPointer<ValidPasswordEntry> field;
        QPointer<QPushButton> btn;
        QPointer<QPushButton> warningBtn;
        QPointer<QLabel> labelPinError;
    };
    void takePinCheck();
    void onPinChecked(const global::MaybeError& error, const std::string& typed, PinPageState pinStatus,
                      const std::string& data, Window* window, ValidPasswordEntry* field, QPushButton* btn,
                      QPushButton* warningBtn, QLabel* labelPinError);

    store::AppFolder m_folder;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<Window> m_window;
    // Lives on the GUI thread; worker threads deliver their answers through it.
    std::unique_ptr<QObject> m_gui;
    std::unique_ptr<PendingPinCheck> m_pending;  // GUI thread only
    std::mutex m_pinCheckMutex;                  // guards m_pinCheckResult
    std::optional<global::MaybeError> m_pinCheckResult;
    std::jthread m_pinCheck;

    // The add flow's exchange; its stop token cancels the request in flight.
    void onActivationAnswer(global::Result<nlohmann::json> answer, Window* window);
    void addAccount(std::shared_ptr<parseurl::OtpURL> url, std::optional<size_t> replace, Window* window);
    void endActivation();
    std::jthread m_activation;
    QPointer<ModalPopup> m_activationPopup;
    bool m_activationCanceled = false;  // GUI thread only
};

}  // namespace app
