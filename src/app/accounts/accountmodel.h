#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QAbstractListModel>
#include <QString>

#include "app/accounts/hotpstates.h"
#include "app/kit/theme.h"
#include "app/views.h"
#include "global/error.h"
#include "parseurl/otpurl.h"

namespace store {
class Service;
}

namespace app {

// Which set of content widgets an account's card shows.
enum class AccountKind { none, push, totp, hotp };

// Everything a card shows of one account, read under one hold of the store's lock.
struct AccountRow {
    // The account by identity; empty when the row is past the end of the store.
    std::shared_ptr<parseurl::OtpURL> account;
    AccountKind kind = AccountKind::none;
    QString issuer;
    QString accountName;
    // The code at the clock's time (the placeholder for an HOTP code not yet asked for).
    std::string code;
    // The card's title: the code, or the push title of a push account.
    QString title;
    // A push account's server; the default for the others.
    StateColor server;
    // HOTP: a code has been asked for since the start; the next-code button is not cooling down.
    bool revealed = false;
    bool nextEnabled = true;
    // What a screen reader calls the card: the account, and its code or its server's state.
    QString spokenName;
    // The buttons' names, each saying its account.
    QString copyName;
    QString nextName;
    QString deleteName;
    QString errorName;
};

// The accounts of the store in their order, one row each, as their cards show them. It keeps no
// copy of the accounts: a row is read from the store when asked for, so a code is always the one
// of the clock's time. refresh() tells the views what may have changed.
class AccountListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // Qt::DisplayRole: the title; Qt::AccessibleTextRole: the spoken name.
        IssuerRole = Qt::UserRole + 1,
        AccountNameRole,
        CodeRole,
        KindRole,
        RevealedRole,
        NextEnabledRole,
        DotColorRole,
        ErrorRole,
    };
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using StateOf = std::function<StateColor(const std::string& address)>;

    AccountListModel(const store::Service& store, const HotpStates& hotp, Clock clock, StateOf server,
                     QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The number of rows as of the last refresh.
    [[nodiscard]] int64_t length() const { return m_length; }
    // Everything of `row`, read under one hold of the store's lock; an empty account past the end.
    [[nodiscard]] AccountRow row(int64_t row) const;
    // What a screen reader calls `row`: what its card would; empty past the end.
    [[nodiscard]] QString spokenName(int64_t row) const;
    // Reads the length again. The same length signals that every row's data may have changed
    // (codes follow the clock); another one resets the model (rows may have gone anywhere).
    void refresh();

private:
    const store::Service& m_store;
    const HotpStates& m_hotp;
    Clock m_clock;
    StateOf m_server;
    int64_t m_length = 0;
};

}  // namespace app
