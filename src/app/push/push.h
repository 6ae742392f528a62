#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/kit/modalguard.h"
#include "app/kit/theme.h"
#include "app/views.h"
#include "client/removedtokens/removedtokens.h"
#include "client/updatetokens/updatetokens.h"
#include "client/zivadeza/zivadezaanswer.h"
#include "global/error.h"
#include "global/time.h"
#include "parseurl/otpurl.h"
#include "store/store.h"
#include "store/userdata.h"

class QLabel;
class QWidget;

namespace app {

class ClockNotes;
class ModalPopup;
class Tasks;
class Window;
struct Clock;

namespace push {
class Notice;
class Servers;
}  // namespace push

namespace push {

// A login request as the server lists it.
using Request = client::updatetokens::PendingRequest;
using AnswerMap = client::zivadeza::AnswerMap;

// An account found by a walk: its position in that walk and the record itself. The record
// is the account's identity; a position is only good inside the walk that found it.
struct Found {
    bool ok = false;
    int64_t position = 0;
    store::OtpPtr account;
};

// The four lines a login request is shown with, kept as text so that every pop-up of one
// request can build its own copy.
struct Details {
    QString issuer;    // "For <issuer>"
    QString metadata;  // the request's own description, unchanged
    QString date;      // "Date: MM.dd.yyyy", the day the dialog was built
    QString time;      // "Time: hh:mm", the request's moment in local time
};

// "<text> <n seconds>" on `label`.
void updateAuthTimer(int64_t seconds, const QString& text, QLabel* label);
// The end of the current TOTP step; the zero time (no wait) for a period that is not positive
// or a step that ends past the times the data file keeps.
[[nodiscard]] global::Time stepEnd(int64_t period, std::chrono::system_clock::time_point now);
// Whole seconds from `now` until `until`, halves away from zero; 0 when it lies in the past.
[[nodiscard]] int64_t waitSeconds(const global::Time& until, std::chrono::system_clock::time_point now);
// The details box of a request: four word-wrapped lines.
[[nodiscard]] QWidget* detailsBox(const Details& details);
// The checking pop-up, shown.
[[nodiscard]] ModalPopup* checkZivaDeza(const Details& details, Window* window);

}  // namespace push

// Push login approval: one polling chain per push server while the main page is shown, the
// login dialog and its signed answer, and the start-up check for withdrawn tokens. Lives on the
// GUI thread; exchanges run on workers (the service's task runner) and answer through it.
class PushFlow : public QObject, public PushServers {
    Q_OBJECT
public:
    using Found = push::Found;
    using Request = push::Request;
    using AnswerMap = push::AnswerMap;
    using Details = push::Details;

    PushFlow(store::Service& store, Tasks& tasks, Navigator& pages, ModalGuard& modals, const Clock& clock,
             ClockNotes& clockNotes, Removals& removals);
    ~PushFlow() override;
    PushFlow(const PushFlow&) = delete;
    PushFlow& operator=(const PushFlow&) = delete;

    // ---- seams ----
    // The pause between the end of one poll and the start of the next.
    std::chrono::milliseconds pollPause{3000};
    // The exchanges each request is made from (their clients' time limit and trusted roots).
    client::updatetokens::UpdateTokenClient UTC;
    client::zivadeza::ZivaDezaClient PAC;
    client::removedtokens::RemovedTokens RT;

    // ---- the servers' state ----
    // Every chain stops after its current cycle (lock, leaving the main page).
    void stopPolling();
    // The chain of `address` stops after its current cycle.
    void stopPolling(const std::string& address);
    // Sets the keep-polling flag of `address`.
    void keepPolling(const std::string& address);
    // The keep-polling flag of `address`.
    [[nodiscard]] bool polled(const std::string& address) const;
    // The card's state of a server address.
    [[nodiscard]] StateColor state(const std::string& address) const override;
    // The state of a server after a poll: connected, or the poll's error.
    void setServerState(const std::string& address, const global::MaybeError& error);
    void watch(const std::string& address, const std::string& tokenUID, Window* window) override;
    void unwatch(const std::string& address) override { stopPolling(address); }
    // The error page of a failed answer is shown.
    [[nodiscard]] bool answerErrorShown() const { return m_answerErrorShown; }

    // ---- polling ----
    // Starts one chain per push server address; called by every build of the main page.
    void authSurvey(Window* window);
    // Starts the chain of one server with its tokens, unless that server already has one:
    // a running chain recomputes its tokens every cycle, so a second one would only double the pace.
    void startChain(const std::string& address, std::vector<std::string> tokens, Window* window);
    // How a watched new server's chain starts: startChain unless a test watches it.
    std::function<void(const std::string& address, std::vector<std::string> tokens, Window* window)> startServerChain;
    // First push account in list order whose push state is `state`.
    [[nodiscard]] Found checktokenState(parseurl::StateAuthToken state) const;
    // Whether `account` holds the token `tokenUID` of the server at `address`: token ids are each
    // server's own, and another server may have issued the same one. An empty id is nobody's
    // token: it never names an account whose own id is empty.
    [[nodiscard]] static bool holdsToken(const parseurl::OtpURL& account, const std::string& address,
                                         const std::string& tokenUID) {
        return !tokenUID.empty() && account.AT.TokenUID == tokenUID && account.AT.Address == address;
    }
    // First push account in list order holding the token `tokenUID` of `address`.
    [[nodiscard]] Found checkPushtokenUID(const std::string& tokenUID, const std::string& address) const;
    // A dialog is open for this server and the server still lists requests: false when the
    // first listed token is held here (the dialog stays); otherwise the open request ends
    // (state 6, dialog closed, saved) and true.
    bool checkAvailabilityPushToken(const std::vector<Request>& list, const std::string& address);
    // Opens the dialog of the first listed request whose token a push account holds, when no
    // account has a dialog open.
    void openPushPopUp(const std::vector<Request>& list, const std::string& address, Window* window);
    // Addresses whose chain is running (in an exchange or in its pause).
    [[nodiscard]] std::vector<std::string> runningChains() const;

    // ---- the login dialog and its answer ----
    // The dialog for `found`'s account, not shown; nullptr for an empty request.
    [[nodiscard]] ModalPopup* zivaDezaPopUp(const Found& found, const std::string& address, const Request& request,
                                            Window* window);
    [[nodiscard]] static AnswerMap dataForRequest(const Request& request, const parseurl::OtpURL& account);
    // First account of any type holding `tokenUID`.
    [[nodiscard]] store::OtpPtr tokenData(const std::string& tokenUID) const;
    // The account's TOTP code now; empty when it cannot be computed.
    [[nodiscard]] std::string totpToken(const store::OtpPtr& account) const;
    // Sends the answer while the checking pop-up shows, then the result pop-up or the error page.
    // `hold` is the dialog's hold on the screen, kept until the result pop-up closes.
    void requestWithResponse(const store::OtpPtr& account, int64_t period, const QString& title, bool accepted,
                             AnswerMap answer, parseurl::StateAuthToken finalState, const Details& details,
                             Window* window, ModalGuard::Hold hold = {});
    // The result pop-up: counts 3-2-1-0, then closes and records the final state.
    void finalZivaDezaPopUp(const store::OtpPtr& account, const QString& title, parseurl::StateAuthToken finalState,
                            const Details& details, Window* window, ModalGuard::Hold hold = {});

    // ---- withdrawn tokens ----
    // Asks every server, in parallel, which of its tokens it has withdrawn, and removes those
    // accounts. Run once after the start-up PIN.
    void removeTokenSurvey(Window* window);
    void removeAccount(const std::string& address, std::vector<std::string> tokens, Window* window);
    // Asks again the servers whose answer came while the accounts were locked away (the question
    // changes nothing on the server, so asking twice is safe). Run after the unlock.
    void askAgainAfterUnlock(Window* window);

    // Draws attention to a login dialog that opens behind other windows.
    [[nodiscard]] push::Notice& notice() { return *m_notice; }

signals:
    // A chain ended (tests wait for it).
    void chainEnded(const QString& address);
    // A cycle of `address` has been acted on.
    void cycleDone(const QString& address);
    // One server's withdrawal check has finished.
    void removalChecked(const QString& address);

private:
    // Servers whose withdrawals came while locked; GUI thread only.
    std::set<std::string> m_askAgain;
    struct Chain;
    void startCycle(const std::string& address, std::vector<std::string> tokens, Window* window);
    void onCycle(const std::string& address, const client::updatetokens::UpdateTokensResult& result,
                 const QPointer<Window>& window);
    void endChain(const std::string& address);
    // A cycle may open a login dialog: the server is still polled, the window is there, and no
    // pop-up of the program nor a menu is open.
    [[nodiscard]] bool mayOpenDialog(const std::string& address, const QPointer<Window>& window);
    // Hides and forgets the server's dialog; its hold on the screen is handed back (empty when
    // there was none), so it ends where the caller drops it.
    ModalGuard::Hold closeDialog(const std::string& address);
    // A dialog whose account has gone (withdrawn meanwhile) ends quietly.
    void dropOrphanDialog(const std::string& address);
    // Changes the stored account `who` under the store's exclusive lock, saving when asked.
    // False when the account is no longer stored: nothing is written then.
    bool changeAccount(const store::OtpPtr& who, const std::function<void(parseurl::OtpURL&)>& change, bool save);
    [[nodiscard]] Found walk(const std::function<bool(const parseurl::OtpURL&)>& match) const;
    [[nodiscard]] bool stored(const store::OtpPtr& who) const;

    store::Service& m_store;
    Tasks& m_tasks;
    Navigator& m_pages;
    ModalGuard& m_modals;
    const Clock& m_clock;
    ClockNotes& m_clockNotes;
    Removals& m_removals;
    std::unique_ptr<push::Servers> m_servers;
    bool m_answerErrorShown = false;  // GUI thread only
    std::unique_ptr<push::Notice> m_notice;
    std::map<std::string, std::unique_ptr<Chain>> m_chains;  // GUI thread only
};

}  // namespace app
