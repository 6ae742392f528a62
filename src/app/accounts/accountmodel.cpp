/*
 * Presents the store's accounts to Qt views as a flat list model that keeps no copy of them: each
 * data() call reads one row straight from the store in a single read, with its code computed from
 * the injected clock. A push account's server state is fetched through the injected callback only
 * after that read has ended. The row count is cached in m_length and changes only in refresh(),
 * which either resets the model when the store's size differs or signals that every row may have
 * changed. Screen-reader texts and button names come from the catalog, filled with the issuer and
 * the account name.
 */
#include "app/accounts/accountmodel.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <QColor>
#include <QStringList>

#include "app/kit/widgets.h"
#include "store/otpcodes.h"
#include "store/store.h"

namespace app {
namespace {

// Title of a push account's card in place of a code.
const char* const kPushTitle = "ZivaDeza";

// A code as a screen reader should say it: digit by digit, not as one large number.
QString spokenCode(const std::string& code) {
    // Whitespace is dropped before joining, so "123 456" is spoken as "1 2 3 4 5 6" rather than as
    // a number.
    QStringList digits;
    for (const QChar c : QString::fromStdString(code))
        if (!c.isSpace()) digits << QString(c);
    return digits.join(QLatin1Char(' '));
}

// floor, not truncation, so times before the epoch round down: -1.5 s gives -2.
int64_t unixSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Push is checked first, so a push account counts as push whatever its Type; any Type other than
// "totp" or "hotp" gives none.
AccountKind kindOf(const parseurl::OtpURL& url) {
    if (parseurl::IsPushAccount(url)) return AccountKind::push;
    if (url.Type == "totp") return AccountKind::totp;
    if (url.Type == "hotp") return AccountKind::hotp;
    return AccountKind::none;
}

// An error wins over the colour; only blue counts as connected, and any other colour without an
// error is spoken as connecting.
QString spokenNameOf(const AccountRow& r) {
    if (r.kind == AccountKind::push) {
        const char* status = "a11y.push_connecting";
        if (r.server.Error)
            status = "a11y.push_failed";
        else if (r.server.Color == blue)
            status = "a11y.push_connected";
        return catalog("a11y.card_push").arg(r.issuer, r.accountName, catalog(status));
    }
    // A hidden HOTP card's code is only the placeholder, so its spoken name leaves the code out.
    if (r.kind == AccountKind::hotp && !r.revealed) return catalog("a11y.card_hidden").arg(r.issuer, r.accountName);
    return catalog("a11y.card").arg(r.issuer, r.accountName, spokenCode(r.code));
}

}  // namespace

AccountListModel::AccountListModel(const store::Service& store, const HotpStates& hotp, Clock clock, StateOf server,
                                   QObject* parent)
    : QAbstractListModel(parent),
      m_store(store),
      m_hotp(hotp),
      m_clock(std::move(clock)),
      m_server(std::move(server)),
      m_length(static_cast<int64_t>(store.size())) {}

int AccountListModel::rowCount(const QModelIndex& parent) const {
    // Children of a valid parent have no rows; the count is capped at INT_MAX because Qt rows are
    // ints.
    return parent.isValid() ? 0 : static_cast<int>(std::min<int64_t>(m_length, INT_MAX));
}

AccountRow AccountListModel::row(int64_t row) const {
    AccountRow r;
    // One hold of the lock: the identity, the texts and the code are of the same account.
    const bool push = m_store.read([&](const store::UserData& d) {
        // An out-of-range row or a null ticket leaves r.account empty, which data() and
        // spokenName() treat as no row at all.
        if (row < 0 || static_cast<uint64_t>(row) >= d.Tickets.size()) return false;
        const auto& url = d.Tickets[static_cast<size_t>(row)];
        if (!url) return false;
        r.account = url;
        r.kind = kindOf(*url);
        r.issuer = QString::fromStdString(url->Issuer);
        r.accountName = QString::fromStdString(url->Account);
        // Revealed means the HOTP states hold any value for this account, true or false.
        r.revealed = m_hotp.get(url).has_value();
        r.code = store::updateOtpCode(*url, r.revealed, unixSeconds(m_clock()));
        return r.kind == AccountKind::push;
    });
    // The server's state has its own owner: asked outside the store's lock.
    if (push) {
        r.server = m_server(r.account->AT.Address);
        r.title = QString::fromLatin1(kPushTitle);
    } else {
        r.title = QString::fromStdString(r.code);
    }
    // The next button is enabled unless the state is exactly true: both no entry and false enable
    // it.
    if (r.kind == AccountKind::hotp) r.nextEnabled = m_hotp.get(r.account) != std::optional<bool>(true);
    r.spokenName = spokenNameOf(r);
    auto named = [&](const char* key) { return catalog(key).arg(r.issuer, r.accountName); };
    r.copyName = named("a11y.copy_code");
    r.nextName = named("a11y.next_code");
    r.deleteName = named("a11y.delete");
    r.errorName = named("a11y.push_error");
    return r;
}

QString AccountListModel::spokenName(int64_t row) const {
    AccountRow r = this->row(row);
    return r.account ? std::move(r.spokenName) : QString();
}

QVariant AccountListModel::data(const QModelIndex& index, int role) const {
    // Indexes of another model, or ones with a parent, get no data.
    if (!index.isValid() || index.model() != this || index.parent().isValid()) return {};
    const AccountRow r = row(index.row());
    if (!r.account) return {};
    switch (role) {
        case Qt::DisplayRole:
            return r.title;
        case Qt::AccessibleTextRole:
            return r.spokenName;
        case IssuerRole:
            return r.issuer;
        case AccountNameRole:
            return r.accountName;
        case CodeRole:
            return QString::fromStdString(r.code);
        case KindRole:
            return static_cast<int>(r.kind);
        case RevealedRole:
            return r.revealed;
        case NextEnabledRole:
            return r.nextEnabled;
        case DotColorRole:
            return toQColor(r.server.Color);
        case ErrorRole:
            // Empty text when the server has no error.
            return r.server.Error ? QString::fromStdString(r.server.Error->message()) : QString();
        default:
            return {};
    }
}

QHash<int, QByteArray> AccountListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    const std::pair<int, const char*> ours[] = {
        {IssuerRole, "issuer"},     {AccountNameRole, "accountName"}, {CodeRole, "code"},         {KindRole, "kind"},
        {RevealedRole, "revealed"}, {NextEnabledRole, "nextEnabled"}, {DotColorRole, "dotColor"}, {ErrorRole, "error"}};
    for (const auto& [role, name] : ours) names.insert(role, QByteArray(name));
    return names;
}

void AccountListModel::refresh() {
    const auto length = static_cast<int64_t>(m_store.size());
    if (length != m_length) {
        beginResetModel();
        m_length = length;
        endResetModel();
        return;
    }
    // The same length sends one dataChanged over every row; an empty list skips it, since
    // index(-1) would be invalid.
    if (m_length > 0) emit dataChanged(index(0), index(rowCount() - 1));
}

}  // namespace app
