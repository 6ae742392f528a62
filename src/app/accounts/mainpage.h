#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/accounts/hotpstates.h"
#include "app/accounts/listotp.h"
#include "parseurl/otpurl.h"

class QLabel;
class QMenu;
class QToolBar;
class QObject;
class QWidget;

namespace store {
class Service;
}

namespace app {

class AccountList;
class ClockNotes;
class ModalGuard;
class Navigator;
class OtpCard;
class PushServers;
class Session;
class Window;
struct Clock;

// The main page: the account cards, their one-second refresh and their buttons; the no-accounts
// page when there are none.
class AccountsFlow {
public:
    AccountsFlow(store::Service& store, Navigator& pages, Session& session, ModalGuard& modals, const Clock& clock,
                 const PushServers& push, ClockNotes& clockNotes, QObject* gui)
        : m_store(store),
          m_pages(pages),
          m_session(session),
          m_modals(modals),
          m_clock(clock),
          m_push(push),
          m_clockNotes(clockNotes),
          m_gui(gui) {}

    // The accounts, or StartPage when there are none.
    void MainPage(Window* window);
    [[nodiscard]] QWidget* StartPage(Window* window);
    [[nodiscard]] QToolBar* toolBar(QMenu* settingsMenu, Window* window);
    void updateLabel(QLabel* countLabel);
    // The line under the list saying that a copied code waits for the window's focus to go.
    QLabel* clipboardNotice(QWidget* page);
    // Builds the list of cards over a model of the store's accounts, and keeps in stopUpdateList /
    // updatePageWithList what stops and redraws it.
    [[nodiscard]] AccountList* otpList(QLabel* countLabel, Window* window);
    // Starts the one-second refresh of the list's visible cards; returns its stop function.
    [[nodiscard]] std::function<void()> updateList(AccountList* list);
    // One press of a card's next-code button for `account`; nothing when it is gone.
    void nextHotp(const std::shared_ptr<parseurl::OtpURL>& account, AccountList* list, Window* window);
    // The cool-down of a card's next-code button.
    void disableBtn(const std::shared_ptr<parseurl::OtpURL>& account);
    // Stops the list refresh (stopUpdateList).
    void stop();
    // Drops what the page keeps of the accounts (the lock and the wipe): HOTP states, the page
    // callbacks that name the list.
    void forget();
    // True while the main page or the no-accounts page is the window's content: only then may a
    // flow that ends rebuild them (after a lock the PIN page is there and must stay).
    [[nodiscard]] static bool onScreen(const Window* window);

    // Left by the main page; each may be called any number of times.
    std::function<void()> stopUpdateList;
    std::function<void()> updatePageWithList;
    // HOTP state per account.
    HotpStates activeHotpMap;

private:
    store::Service& m_store;
    Navigator& m_pages;
    Session& m_session;
    ModalGuard& m_modals;
    const Clock& m_clock;
    const PushServers& m_push;
    ClockNotes& m_clockNotes;
    QObject* m_gui;
};

}  // namespace app
