#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"
#include "store/crypto.h"
#include "store/userdata.h"

namespace store {

// Server address -> token identifiers of the accounts at that address, in list order.
using TokenMap = std::map<std::string, std::vector<std::string>>;

// The account store: the accounts in memory behind one reader/writer lock.
// Changes happen under Lock(); reads under RLock(). The lock is not re-entrant.
class Service {
public:
    Service() = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    void Lock() const { m_lock.lock(); }
    void Unlock() const { m_lock.unlock(); }
    void RLock() const { m_lock.lock_shared(); }
    void RUnlock() const { m_lock.unlock_shared(); }
    [[nodiscard]] bool TryLock() const { return m_lock.try_lock(); }
    [[nodiscard]] bool TryRLock() const { return m_lock.try_lock_shared(); }

    // Lockable whose lock()/unlock() are RLock()/RUnlock(), for std::lock_guard.
    class ReadLocker {
    public:
        explicit ReadLocker(const Service& s) : m_s(s) {}
        void lock() { m_s.RLock(); }
        void unlock() { m_s.RUnlock(); }

    private:
        const Service& m_s;
    };
    [[nodiscard]] ReadLocker RLocker() const { return ReadLocker(*this); }

    // A snapshot of (position, account) taken under the shared lock; no lock is held afterwards,
    // so a consumer may stop at any point. The accounts are the live records.
    [[nodiscard]] std::vector<ConcurrentSliceItem> Iter() const;

    // Base32 text of the current Data under a key from the PIN and this machine. Caller holds a lock.
    [[nodiscard]] global::Result<std::string> EncryptData(std::string_view pin, std::string_view salt) const;
    // Replaces Data with the decrypted content, only on success. Empty text succeeds and changes nothing.
    // Caller holds the exclusive lock.
    [[nodiscard]] global::MaybeError DecryptData(std::string_view pin, std::string_view salt, std::string_view text);

    // Queries by server address; each takes the shared lock itself.
    [[nodiscard]] TokenMap MapMobileAuthAccount() const;
    [[nodiscard]] TokenMap MapTokenUIDsAccount() const;
    [[nodiscard]] std::vector<std::string> sliceMobileauthAddress() const;
    [[nodiscard]] std::vector<std::string> sliceTokenUIDsAddress() const;
    [[nodiscard]] std::vector<std::string> sliceTokenUID(std::string_view address) const;
    [[nodiscard]] TokenMap mapTokensUID(const std::vector<std::string>& addresses) const;
    [[nodiscard]] TokenMap mapTokenUID(const std::vector<std::string>& addresses) const;

    void SetMachineIDPaths(MachineIDPaths paths) { m_machineID = std::move(paths); }
    [[nodiscard]] const MachineIDPaths& machineIDPaths() const { return m_machineID; }

    UserData Data;

private:
    mutable std::shared_mutex m_lock;
    MachineIDPaths m_machineID;
};

// Addresses of `all` that are not in `repeats`, in ascending byte order.
[[nodiscard]] std::vector<std::string> uniqueAddresses(const std::vector<std::string>& all,
                                                       const std::vector<std::string>& repeats);

}  // namespace store
