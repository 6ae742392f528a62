#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/theme.h"
#include "global/error.h"

namespace app {

class Service;
class Window;

// The connection state of one push server: the card's status dot and, after a failed poll, its error.
struct StateColor {
    NRGBA Color = gray;
    std::optional<global::Error> Error;
};

// Push login approval: the process-wide state of the polling chains, read by the main page's
// cards. The chains themselves plug in here (authSurvey, authSurverRequest).
class PushFlow {
public:
    explicit PushFlow(Service& service) : m_service(service) {}

    // Starts the polling of the push accounts' servers (the main page calls it when it opens).
    void authSurvey(Window* window);
    // Starts one polling chain for a server with its token list.
    std::function<void(const std::string& address, std::vector<std::string> tokens, Window* window)> authSurverRequest;
    // Every chain stops at its next check (lock, leaving the main page).
    void stopPolling();
    // Sets the keep-polling flag of `address`.
    void keepPolling(const std::string& address);
    // The card's state of a server address.
    [[nodiscard]] StateColor state(const std::string& address) const;

    // Keep polling this server address.
    std::mutex workClientMutex;
    std::map<std::string, bool> workClientMap;
    // Connection state per push server address, written by the poller.
    mutable std::mutex SMMutex;
    std::map<std::string, StateColor> SM;
    // A login dialog's error window is open.
    std::atomic<bool> errorWindowIsOpen{false};

private:
    [[maybe_unused]] Service& m_service;
};

}  // namespace app
