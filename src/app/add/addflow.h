#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/modalguard.h"
#include "client/mavticket/mavticket.h"
#include "global/error.h"
#include "parseurl/otpurl.h"
#include "parseurl/parseurl.h"

class QObject;

namespace store {
class Service;
}

namespace app {

class ClockNotes;
class ModalPopup;
class Navigator;
class PushServers;
class Tasks;
class Window;

// Adding an account: the add dialog, the activation exchange, the duplicate question, the save.
class AddFlow {
public:
    AddFlow(store::Service& store, Tasks& tasks, Navigator& pages, ModalGuard& modals, PushServers& push,
            ClockNotes& clockNotes, QObject* gui)
        : m_store(store),
          m_tasks(tasks),
          m_pages(pages),
          m_modals(modals),
          m_push(push),
          m_clockNotes(clockNotes),
          m_gui(gui) {}

    // The add dialog: paste an activation link, Add or Cancel.
    void openUrlPopUp(Window* window);
    // Redeems a checked link: activation pop-up, exchange on a worker, duplicate question,
    // append, save and the main page brought up to date.
    void getOtp(std::string_view link, Window* window);
    // The activation pop-up; `onCancel` runs on its Cancel button.
    [[nodiscard]] ModalPopup* activationPopUp(Window* window, std::function<void()> onCancel);
    // The first stored account with the same issuer and account name, by identity.
    [[nodiscard]] std::shared_ptr<parseurl::OtpURL> findDuplicate(const parseurl::OtpURL& url) const;
    // Asks Overwrite or Duplicate: Overwrite puts the account in place of `existing` (appended when
    // `existing` is gone by then), Duplicate after the last one.
    void duplicateQuestion(const std::shared_ptr<parseurl::OtpURL>& existing,
                           const std::shared_ptr<parseurl::OtpURL>& url, Window* window);
    // A newly obtained account's server: a push server that no stored push account names yet is
    // watched from now on (its keep-polling flag and a polling chain).
    void watchNewServer(const std::string& address, const std::string& typeAccount, const std::string& tokenUID,
                        Window* window);
    // True when a stored push account has this server address.
    [[nodiscard]] bool pushServerKnown(const std::string& address) const;

    // Settings of the activation exchange (its time limit and trusted roots are the tests' seams).
    client::mavticket::MavClient mavClient;

    // An activation is under way: from the checked link until its account is saved, or the flow
    // ends without one (failure, cancel). The duplicate question belongs to it.
    [[nodiscard]] bool underWay() const { return m_underWay; }
    // Runs `then` once no activation is under way, or after `grace` at the latest (a quit asked
    // for by a signal: the server may have spent the link already).
    void whenSettled(std::chrono::milliseconds grace, std::function<void()> then);

private:
    void settle();
    void storeAccount(std::shared_ptr<parseurl::OtpURL> url, std::shared_ptr<parseurl::OtpURL> replace, Window* window);
    // The error page of the flow, or only a log line when the accounts are no longer on screen.
    void fail(const char* messageKey, const global::Error& error, Window* window);
    void onActivationAnswer(global::Result<parseurl::Content> answer, ModalPopup* popup, Window* window);
    void addAccount(std::shared_ptr<parseurl::OtpURL> url, std::shared_ptr<parseurl::OtpURL> replace, Window* window);

    store::Service& m_store;
    Tasks& m_tasks;
    Navigator& m_pages;
    ModalGuard& m_modals;
    PushServers& m_push;
    ClockNotes& m_clockNotes;
    QObject* m_gui;
    // Held from the add dialog until the flow ends: the automatic lock and login dialogs wait.
    ModalGuard::Hold m_hold;
    bool m_underWay = false;
    std::vector<std::function<void()>> m_settled;
};

}  // namespace app
