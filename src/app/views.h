#pragma once

// The small views the composition root hands each flow: a flow sees only these, never the root
// or another flow. The root implements them and wires the session's signals to the flows that
// act on them.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "app/kit/clock.h"
#include "app/kit/modalguard.h"
#include "app/kit/theme.h"
#include "app/kit/window.h"
#include "global/error.h"
#include "parseurl/otpurl.h"
#include "store/userdata.h"

class QMenu;
class QToolBar;
class QWidget;

namespace app {

// Why the PIN page is shown.
enum PinPageState : int { PinPageStart = 1, PinPageChange = 2, PinPageLock = 3 };

// The pages and page parts a flow opens without knowing who builds them.
class Navigator {
public:
    virtual ~Navigator() = default;
    // The accounts, or the no-accounts page when there are none.
    virtual void mainPage(Window* window) = 0;
    // A new main page in place of the one shown; the tickers of the old one stop first.
    virtual void freshMainPage(Window* window) = 0;
    // Redraws the shown main page's list and count; false when no main page list is there.
    virtual bool updateMainPage() = 0;
    // True while the main page or the no-accounts page is the window's content: only then may a
    // flow that ends rebuild them (after a lock the PIN page is there and must stay).
    [[nodiscard]] virtual bool mainPageShown(const Window* window) const = 0;
    // The PIN page in `state`, as the window's content; `data` is the text the PIN must open.
    virtual void pinPage(Window* window, PinPageState state, std::string data) = 0;
    // The page that sets a PIN; `pinChange`: below the change page's toolbar.
    [[nodiscard]] virtual QWidget* setupPage(Window* window, bool pinChange) = 0;
    // The error page; back leads to `destination`, or to the main page without one, then runs
    // `onBack`. `stop`: the main page's work stops first (when there are accounts).
    virtual void errorPage(bool stop, const QString& message, const std::optional<global::Error>& error,
                           std::function<void()> onBack, Window* window, PageBuilder destination = {}) = 0;
    virtual void errorDialog(const QString& title, const QString& message, std::function<void()> callback,
                             Window* window) = 0;
    // A back toolbar whose arrow opens the main page, then runs `onBack`.
    [[nodiscard]] virtual QToolBar* backToolBar(const QString& title, std::function<void()> onBack, Window* window) = 0;
    // The add-account dialog.
    virtual void addDialog(Window* window) = 0;
    // The settings pop-up menu; it belongs to `owner`.
    [[nodiscard]] virtual QMenu* settingsMenu(Window* window, QWidget* owner) = 0;
    // The delete question for the card of `account`.
    virtual void deleteQuestion(const store::OtpPtr& account, Window* window) = 0;
};

// What happens to the session, announced by the flow that makes it happen and acted on by the
// flows the root connects.
class Session : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The main page was built: its lock countdown (closing `settingsMenu` at the lock) and the
    // polling of its push servers start.
    void mainPageShown(Window* window, QMenu* settingsMenu);
    // The main page's work stops: its refresh, its lock countdown, every poll.
    void mainPageLeft();
    // The accounts went from memory (the lock, the wipe): what pages kept of them goes too.
    void accountsForgotten();
    // The PIN was proven on the PIN page shown in `state`.
    void unlocked(Window* window, app::PinPageState state);
};

// The connection state of one push server: the card's status dot and, after a failed poll, its error.
struct StateColor {
    NRGBA Color = gray;
    std::optional<global::Error> Error;
};

// The push servers as the other flows see them.
class PushServers {
public:
    virtual ~PushServers() = default;
    // The card's state of a server address.
    [[nodiscard]] virtual StateColor state(const std::string& address) const = 0;
    // A new push account's server that no stored push account names yet: it is polled from now on.
    virtual void watch(const std::string& address, const std::string& tokenUID, Window* window) = 0;
    // The server is polled no more after its current cycle.
    virtual void unwatch(const std::string& address) = 0;
};

// Removal of accounts by their server.
class Removals {
public:
    // Chooses the position to remove, under the same hold of the store's exclusive lock as the removal.
    using Pick = std::function<std::optional<size_t>(const store::TicketList&)>;
    virtual ~Removals() = default;
    // Removes the account `pick` chooses; false when it chose none, or when the accounts are
    // locked away (then `whileLocked`, when given, is set). Callable from any thread.
    virtual bool removeWhere(const Pick& pick, bool removeUser, Window* window, bool* whileLocked) = 0;
};

}  // namespace app
