#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "app/kit/clock.h"
#include "app/kit/modalguard.h"
#include "global/loginburst.h"
#include "global/servertime.h"

class QLabel;
class QWidget;

namespace app {

class Window;
class ModalPopup;

// What the program has learnt of its servers' clocks and of the login requests that came, and the
// lines that say so: one on the main page while a server finds the local clock off, and in the
// login dialog that one for its own server and a line when the request follows a burst of others.
// Kept for the run; the codes themselves are never moved to the server's clock.
class ClockNotes : public QObject {
    Q_OBJECT
public:
    // `clock` is the program's clock (read at each exchange, so a test may replace it); `modals`
    // is held while the note's pop-up is open.
    ClockNotes(const Clock& clock, ModalGuard& modals);
    ~ClockNotes() override;
    ClockNotes(const ClockNotes&) = delete;
    ClockNotes& operator=(const ClockNotes&) = delete;

    [[nodiscard]] global::ServerClocks& clocks() { return *m_clocks; }
    [[nodiscard]] global::LoginBurst& burst() { return m_burst; }

    // Lets an exchange about to run report its replies' times, read from the service's clock as it
    // is now. Called on the GUI thread on the copy that the worker takes.
    template <typename Exchange>
    void stamp(Exchange& exchange) const {
        exchange.Client.Clocks = m_clocks;
        exchange.Client.Now = serviceClock();
    }

    // "The computer's clock is 2 min 10 s behind the server: codes may not be accepted".
    [[nodiscard]] static QString offsetText(std::chrono::milliseconds offset);
    // How to put the clock right.
    [[nodiscard]] static QString fixText();
    // "This is the third login request in 2 minutes. ..." for a request with `seen` before it;
    // empty when it follows no burst.
    [[nodiscard]] static QString burstText(const global::LoginBurst::Seen& seen);

    // The line for the server the local clock is most off from; empty when none is.
    [[nodiscard]] QString mainText() const;
    // The line for the server of `address`; empty while its clock agrees or is unknown.
    [[nodiscard]] QString serverText(const std::string& address) const;

    // The main page's line, kept up to date and hidden while empty; a tap on its link shows how
    // to put the clock right.
    [[nodiscard]] QLabel* mainPageLine(Window* window, QWidget* page);
    // Adds the lines below the login dialog's buttons, growing its panel downwards so that nothing
    // the dialog already shows moves or is covered: the clock line of `address` (kept up to date)
    // and `burst` when not empty. Returns what a screen reader should hear of them.
    QString addDialogLines(ModalPopup* popup, QWidget* content, const std::string& address, const QString& burst);

signals:
    // A reply brought a usable time (on the GUI thread).
    void changed();

private:
    [[nodiscard]] std::function<std::chrono::system_clock::time_point()> serviceClock() const { return m_clock.now; }

    struct Relay;
    const Clock& m_clock;
    ModalGuard& m_modals;
    std::shared_ptr<Relay> m_relay;
    std::shared_ptr<global::ServerClocks> m_clocks = std::make_shared<global::ServerClocks>();
    global::LoginBurst m_burst;
};

}  // namespace app
