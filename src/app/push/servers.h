#pragma once

#include <map>
#include <mutex>
#include <string>

#include <QPointer>

#include "app/kit/modalguard.h"
#include "app/kit/popup.h"
#include "app/views.h"
#include "store/userdata.h"

namespace app::push {

// What the program knows of each push server, under one lock: whether it is still to be polled,
// the state its cards show, and its open login request — the dialog, the account it answers for
// and the dialog's hold on the screen. The one owner of all three; nothing else keeps them.
class Servers {
public:
    // An open login request taken out of the table.
    struct Closed {
        QPointer<ModalPopup> dialog;
        ModalGuard::Hold hold;
    };

    void keepPolling(const std::string& address) {
        std::lock_guard guard(m_mutex);
        m_servers[address].polled = true;
    }
    void stopPolling(const std::string& address) {
        std::lock_guard guard(m_mutex);
        if (const auto it = m_servers.find(address); it != m_servers.end()) it->second.polled = false;
    }
    void stopPolling() {
        std::lock_guard guard(m_mutex);
        for (auto& [address, server] : m_servers) server.polled = false;
    }
    [[nodiscard]] bool polled(const std::string& address) const {
        std::lock_guard guard(m_mutex);
        const auto it = m_servers.find(address);
        return it != m_servers.end() && it->second.polled;
    }

    void setState(const std::string& address, StateColor state) {
        std::lock_guard guard(m_mutex);
        m_servers[address].state = std::move(state);
    }
    [[nodiscard]] StateColor state(const std::string& address) const {
        std::lock_guard guard(m_mutex);
        const auto it = m_servers.find(address);
        return it == m_servers.end() ? StateColor{} : it->second.state;
    }

    // The server's login request is open in `dialog`, answering for `account`.
    void open(const std::string& address, ModalPopup* dialog, store::OtpPtr account, ModalGuard::Hold hold) {
        std::lock_guard guard(m_mutex);
        m_servers[address].request = Request{true, dialog, std::move(account), std::move(hold)};
    }
    // The account the server's open request answers for; false when none is open.
    [[nodiscard]] bool openFor(const std::string& address, store::OtpPtr* account) const {
        std::lock_guard guard(m_mutex);
        const auto it = m_servers.find(address);
        if (it == m_servers.end() || !it->second.request.open) return false;
        *account = it->second.request.account;
        return true;
    }
    // Forgets the server's open request and hands it over (its dialog still shown).
    [[nodiscard]] Closed take(const std::string& address) {
        std::lock_guard guard(m_mutex);
        const auto it = m_servers.find(address);
        if (it == m_servers.end() || !it->second.request.open) return {};
        Request request = std::exchange(it->second.request, {});
        return {request.dialog, std::move(request.hold)};
    }

private:
    struct Request {
        bool open = false;
        QPointer<ModalPopup> dialog;
        store::OtpPtr account;
        ModalGuard::Hold hold;
    };
    struct Server {
        bool polled = false;
        StateColor state;
        Request request;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Server> m_servers;
};

}  // namespace app::push
