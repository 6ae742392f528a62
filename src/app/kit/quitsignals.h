#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace app {

// Ends the event loop on SIGTERM, SIGINT and SIGHUP (a log-out, Ctrl+C or a closed terminal)
// as a normal quit does, so that what runs at exit runs then too: a copied code leaves the
// clipboard. A second signal of the same kind, while the loop has not yet ended, takes the
// default action. One watcher at a time; the previous handlers come back when it goes.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are in place (the pipe they write to could be made).
    [[nodiscard]] bool active() const { return m_notifier != nullptr; }
    // The signal that ended the loop, or 0.
    [[nodiscard]] int received() const { return m_received; }

    // Runs at the first signal in place of ending the loop, given what ends it: it may let work
    // under way finish first (a few seconds at most). Without it the loop ends at once.
    std::function<void(std::function<void()> quit)> beforeQuit;

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
    bool m_quitting = false;
};

}  // namespace app
