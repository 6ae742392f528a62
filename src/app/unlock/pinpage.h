#pragma once

#include <string>

#include <QString>

#include "app/views.h"
#include "global/error.h"

class QLabel;
class QPushButton;
class QWidget;

namespace store {
class Service;
}

namespace app {

class Navigator;
class Session;
class Tasks;
class Window;
class ModalGuard;
struct Clock;
class ValidPasswordEntry;

// The PIN page: the check of a typed PIN against the data file, the failed attempts with their
// waits, and the wipe after the tenth.
class PinFlow {
public:
    PinFlow(store::Service& store, Tasks& tasks, Navigator& pages, Session& session, ModalGuard& modals,
            const Clock& clock)
        : m_store(store), m_tasks(tasks), m_pages(pages), m_session(session), m_modals(modals), m_clock(clock) {}

    // The page; `data` is the data file's text the typed PIN must open.
    [[nodiscard]] QWidget* pinPage(Window* window, PinPageState pinStatus, std::string data);
    // The PIN page with what surrounds it in its state, as the window's content.
    void showPinPage(Window* window, PinPageState pinStatus, std::string data);
    // Proves the typed PIN by decrypting `data` on a worker, then acts on the answer on the GUI
    // thread; an answer that finds its page gone changes nothing.
    void validatePassword(PinPageState pinStatus, const std::string& data, Window* window, QPushButton* btn,
                          QPushButton* warningBtn, QLabel* labelPinError, ValidPasswordEntry* field);
    void checkValidPadding(const global::Error& error, Window* window, PinPageState pinStatus, const std::string& data);
    void errorPinPopUp(const QString& title, Window* window);
    // Starts the 30-second wait after the `count`-th failure.
    void pinErrorLabel(int count, QLabel* label, ValidPasswordEntry* field, QPushButton* btn, QPushButton* warningBtn);
    void updateTimer(int count, int seconds, QLabel* label);
    // Empties the accounts and the data file; the page that says so.
    [[nodiscard]] QWidget* wipePage(Window* window);

    int Counter = 0;  // failed PIN entries since the last correct one (GUI thread)

private:
    void onPinChecked(const global::MaybeError& error, PinPageState pinStatus, const std::string& data, Window* window,
                      ValidPasswordEntry* field, QPushButton* btn, QPushButton* warningBtn, QLabel* labelPinError);

    store::Service& m_store;
    Tasks& m_tasks;
    Navigator& m_pages;
    Session& m_session;
    ModalGuard& m_modals;
    const Clock& m_clock;
};

}  // namespace app
