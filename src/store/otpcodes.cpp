#include "store/otpcodes.h"

#include <mutex>
#include <shared_mutex>

#include "global/otp.h"

namespace store {
namespace {

// The account at `position`, read under the shared lock.
template <typename Fn>
std::string withAccount(const Service& store, int64_t position, Fn fn) {
    auto locker = store.RLocker();
    std::lock_guard guard(locker);
    const auto& tickets = store.Data.Tickets;
    if (position < 0 || static_cast<uint64_t>(position) >= tickets.size()) return {};
    const auto& url = tickets[static_cast<size_t>(position)];
    if (!url) return {};
    return fn(*url);
}

// The store's exclusive lock for one scope.
class WriteLock {
public:
    explicit WriteLock(const Service& store) : m_store(store) { m_store.Lock(); }
    ~WriteLock() { m_store.Unlock(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    const Service& m_store;
};

std::string orEmpty(global::Result<std::string> code) { return code ? std::move(code).value() : std::string(); }

}  // namespace

std::optional<bool> HotpStates::get(int64_t position) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_states.find(position);
    if (it == m_states.end()) return std::nullopt;
    return it->second;
}

void HotpStates::set(int64_t position, bool coolingDown) {
    std::lock_guard lock(m_mutex);
    m_states[position] = coolingDown;
}

global::Result<std::string> TotpCode(const parseurl::OtpURL& url, int64_t unixTime) {
    auto counter = global::TotpCounter(unixTime, url.Totp.Period);
    if (!counter) return counter.error();
    auto key = global::SecretKey(url.RawSecret);
    if (!key) return key.error();
    return global::HOTP(*key, global::Hasher(url.Algorithm), *counter, url.Digits);
}

global::Result<std::string> HotpCode(const parseurl::OtpURL& url) {
    auto key = global::SecretKey(url.RawSecret);
    if (!key) return key.error();
    return global::HOTP(*key, global::Hasher(url.Algorithm), url.Hotp.Counter, url.Digits);
}

std::string updateTotpCode(const Service& store, int64_t position, int64_t unixTime) {
    return withAccount(store, position, [&](const parseurl::OtpURL& url) { return orEmpty(TotpCode(url, unixTime)); });
}

std::string updateHotpCode(const Service& store, const HotpStates& hotp, int64_t position) {
    const bool shown = hotp.get(position).has_value();
    return withAccount(store, position, [&](const parseurl::OtpURL& url) {
        return orEmpty(shown ? HotpCode(url) : global::HotpPlaceholder(url.Digits));
    });
}

std::string updateOtpCode(const Service& store, const HotpStates& hotp, int64_t position, int64_t unixTime) {
    const bool shown = hotp.get(position).has_value();
    return withAccount(store, position, [&](const parseurl::OtpURL& url) -> std::string {
        if (url.Type == "totp") return orEmpty(TotpCode(url, unixTime));
        if (url.Type == "hotp") return orEmpty(shown ? HotpCode(url) : global::HotpPlaceholder(url.Digits));
        return {};
    });
}

std::string totpToken(const Service& store, std::string_view tokenUID, int64_t unixTime) {
    for (const auto& item : store.Iter()) {
        std::string code;
        {
            auto locker = store.RLocker();
            std::lock_guard guard(locker);
            if (item.Value->AT.TokenUID != tokenUID) continue;
            code = orEmpty(TotpCode(*item.Value, unixTime));
        }
        return code;
    }
    return {};
}

bool incrementCounter(Service& store, int64_t position) {
    WriteLock lock(store);
    auto& tickets = store.Data.Tickets;
    if (position < 0 || static_cast<uint64_t>(position) >= tickets.size() || !tickets[static_cast<size_t>(position)])
        return false;
    ++tickets[static_cast<size_t>(position)]->Hotp.Counter;
    return true;
}

global::MaybeError requestNextHotp(Service& store, HotpStates& hotp, int64_t position, const SaveUnderLock& save) {
    {
        WriteLock lock(store);
        auto& tickets = store.Data.Tickets;
        if (position < 0 || static_cast<uint64_t>(position) >= tickets.size() ||
            !tickets[static_cast<size_t>(position)])
            return global::Error("no account at position " + std::to_string(position));
        ++tickets[static_cast<size_t>(position)]->Hotp.Counter;
        if (save)
            if (auto err = save(store)) return err;
    }
    hotp.set(position, true);
    return std::nullopt;
}

}  // namespace store
