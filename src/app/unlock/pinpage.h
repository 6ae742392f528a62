#pragma once

#include <string>

#include <QString>

#include "global/error.h"

class QLabel;
class QPushButton;
class QWidget;

namespace app {

class Service;
class Window;
class ValidPasswordEntry;

// Why the PIN page is shown.
enum PinPageState : int { PinPageStart = 1, PinPageChange = 2, PinPageLock = 3 };

// The PIN page: the check of a typed PIN against the data file, the failed attempts with their
// waits, and the wipe after the tenth.
class PinFlow {
public:
    explicit PinFlow(Service& service) : m_service(service) {}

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
    [[nodiscard]] QWidget* tenFalsePinPadding(Window* window);

    int Counter = 0;  // failed PIN entries since the last correct one (GUI thread)

private:
    void onPinChecked(const global::MaybeError& error, PinPageState pinStatus, const std::string& data, Window* window,
                      ValidPasswordEntry* field, QPushButton* btn, QPushButton* warningBtn, QLabel* labelPinError);

    Service& m_service;
};

}  // namespace app
