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
class QWidget;

namespace app {

class AccountList;
class OtpCard;
class Service;
class Window;

// The main page: the account cards, their one-second refresh and their buttons; the no-accounts
// page when there are none.
class AccountsFlow {
public:
    explicit AccountsFlow(Service& service) : m_service(service) {}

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
    Service& m_service;
};

}  // namespace app
