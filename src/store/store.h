#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "global/error.h"
#include "global/secret.h"
#include "store/crypto.h"
#include "store/files.h"
#include "store/userdata.h"

namespace store {

// Server address -> token identifiers of the accounts at that address, in list order.
using TokenMap = std::map<std::string, std::vector<std::string>>;

// What a change did: whether anything changed and, when it did, whether the save failed.
struct Change {
    bool changed = false;
    global::MaybeError error;  // the save's error; the change stays in memory
    // The accounts were locked away: nothing changed and nothing was saved (see mutateOrKeep).
    bool locked = false;
};

// A change that may wait for the unlock: applied to the accounts then, and saved.
using KeptChange = std::function<bool(UserData&)>;

// The account store. It takes its own reader/writer lock: readers see the accounts through
// read() (one consistent view for the whole callback) or take a copy with snapshot(); a change
// and its save happen under one exclusive hold in mutate(). The PIN in force lives here too, under
// the same lock, so a save from any thread encrypts under the PIN that goes with the accounts.
// Callbacks must not call back into the store: the lock is not re-entrant.
//
// lockAway() forgets: the decrypted accounts and the PIN are cleared and dropped until adopt() brings
// those of the file back. Nothing is saved while locked, so an empty or partial list never
// reaches the file.
//
// Accounts are held by identity: the shared pointer of a record stays the same for as long as the
// account is stored (a counter step changes the record in place, under the exclusive lock), so an
// action that waits for the user or the network keeps the pointer and finds it again with indexOf().
class Service {
public:
    // A store without a folder keeps its accounts in memory only (benchmarks, tools, tests).
    Service() = default;
    explicit Service(AppFolder folder) : m_folder(std::move(folder)) {}
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Runs `fn(const UserData&)` under the shared lock and returns what it returns. The records
    // may be read only inside the callback.
    template <typename Fn>
    auto read(Fn&& fn) const {
        std::shared_lock lock(m_lock);
        return std::forward<Fn>(fn)(static_cast<const UserData&>(m_data));
    }

    // Runs `fn(UserData&)` under the exclusive lock; when it returns true (or returns nothing) the
    // accounts are saved under the PIN in force before the lock is released.
    // While locked, `fn` does not run and the change is dropped with a log line.
    template <typename Fn>
    Change mutate(Fn&& fn) {
        std::unique_lock lock(m_lock);
        if (m_locked) {
            logDropped();
            return {false, std::nullopt, true};
        }
        bool changed = true;
        if constexpr (std::is_void_v<std::invoke_result_t<Fn, UserData&>>)
            std::forward<Fn>(fn)(m_data);
        else
            changed = std::forward<Fn>(fn)(m_data);
        if (!changed) return {};
        return {true, saveChangeHeld()};
    }
    // As mutate(); while locked, `change` is kept and runs after the next unlock (then saved).
    Change mutateOrKeep(KeptChange change);

    // A deep copy of the whole content: records are copies, not the stored ones.
    [[nodiscard]] UserData snapshot() const;
    // The accounts' identities in list order, taken under the shared lock; no lock is held
    // afterwards. Read the records' fields through read().
    [[nodiscard]] std::vector<ConcurrentSliceItem> Iter() const;
    [[nodiscard]] size_t size() const;
    // The lock period as stored (0: never chosen).
    [[nodiscard]] int64_t Period() const;

    // Position of `account` in `data`, found by identity.
    [[nodiscard]] static std::optional<size_t> indexOf(const UserData& data, const OtpPtr& account);

    // ---- PIN ----
    // Puts `pin` in force and saves the accounts under it; on a failed save the previous PIN stays.
    [[nodiscard]] global::MaybeError setPin(global::SecretString pin);
    // After a proven PIN: `pin` is in force and `data` (when given) replaces the accounts, unless
    // `readAt` (saves() when the file holding `data` was read) says a save came since: the accounts
    // in memory are then newer than `data` and stay. After a lock, `data` always comes in, with
    // what was kept across the lock applied (HOTP counters and a lock period a failed save left
    // unwritten, changes that arrived while locked) and saved; the error is that of that save.
    global::MaybeError adopt(global::SecretString pin, std::optional<UserData> data,
                             std::optional<uint64_t> readAt = std::nullopt);
    // The automatic lock: the accounts and the PIN are cleared and dropped. What a failed save
    // left unwritten and is no secret (HOTP counters, the lock period) is kept for adopt().
    void lockAway();
    [[nodiscard]] bool lockedAway() const;
    // True when memory holds changes the file does not: the last save failed, or what a failed save
    // left or a change that came while locked waits for the unlock.
    [[nodiscard]] bool unsaved() const;
    // Locked with something unsaved: only the PIN can write it.
    [[nodiscard]] bool unsavedWhileLocked() const;
    // Saves again what the last, failed save left unwritten (a quit does it); nothing when all is
    // saved or the accounts are locked away.
    [[nodiscard]] global::MaybeError saveUnsaved();
    // How many times the file was written (saved or emptied) by this store.
    [[nodiscard]] uint64_t saves() const;
    // True when `pin` is the PIN in force.
    [[nodiscard]] bool pinIs(std::string_view pin) const;
    // True once a PIN has been set or proven.
    [[nodiscard]] bool hasPin() const;

    // Empties the accounts and "data.cfg" (the tenth wrong PIN). The accounts and the PIN are
    // cleared from memory even when the file could not be emptied; the error says so.
    [[nodiscard]] global::MaybeError wipe();

    // ---- the stored form ----
    // Base32 text of the accounts under a key from `pin` and this machine.
    [[nodiscard]] global::Result<std::string> EncryptData(std::string_view pin, std::string_view salt) const;
    // Replaces the accounts with the decrypted content, only on success. Empty text succeeds and
    // changes nothing.
    [[nodiscard]] global::MaybeError DecryptData(std::string_view pin, std::string_view salt, std::string_view text);
    // Decrypts without touching any store (the PIN check runs it on a worker). A bare null gives nullopt.
    [[nodiscard]] static global::Result<std::optional<UserData>> decrypt(std::string_view pin, std::string_view salt,
                                                                         std::string_view text,
                                                                         const MachineIDPaths& machineID);

    // ---- queries by server address ----
    [[nodiscard]] TokenMap MapMobileAuthAccount() const;
    [[nodiscard]] TokenMap MapTokenUIDsAccount() const;
    [[nodiscard]] std::vector<std::string> sliceMobileauthAddress() const;
    [[nodiscard]] std::vector<std::string> sliceTokenUIDsAddress() const;
    [[nodiscard]] std::vector<std::string> sliceTokenUID(std::string_view address) const;
    [[nodiscard]] TokenMap mapTokensUID(const std::vector<std::string>& addresses) const;
    [[nodiscard]] TokenMap mapTokenUID(const std::vector<std::string>& addresses) const;
    // The TOTP code of the first account (in list order) whose token identifier is `tokenUID`; empty if none.
    [[nodiscard]] std::string totpToken(std::string_view tokenUID, int64_t unixTime) const;

    void SetMachineIDPaths(MachineIDPaths paths);
    [[nodiscard]] MachineIDPaths machineIDPaths() const;
    // The folder the store saves into; empty for a memory-only store.
    [[nodiscard]] const std::optional<AppFolder>& folder() const { return m_folder; }

    const std::string salt{kApplicationSalt};

private:
    // An HOTP counter kept across the lock, found again by position, issuer and name.
    struct KeptCounter {
        size_t position = 0;
        std::string issuer;
        std::string account;
        uint64_t counter = 0;
    };
    struct Carried {
        int64_t period = 0;
        std::vector<KeptCounter> counters;
    };

    // The *Held functions run with m_lock already held by the caller.
    [[nodiscard]] global::MaybeError saveHeld() const;
    // saveHeld() that also notes whether memory now differs from the file.
    [[nodiscard]] global::MaybeError saveChangeHeld();
    void forgetHeld();
    static void logDropped();

    mutable std::shared_mutex m_lock;
    UserData m_data;
    global::SecretString m_pin;
    bool m_hasPin = false;
    bool m_locked = false;
    bool m_unsaved = false;
    std::optional<Carried> m_carried;
    std::vector<KeptChange> m_kept;
    mutable uint64_t m_saves = 0;  // counted under the exclusive lock
    MachineIDPaths m_machineID;
    const std::optional<AppFolder> m_folder;
};

// Addresses of `all` that are not in `repeats`, in ascending byte order.
[[nodiscard]] std::vector<std::string> uniqueAddresses(const std::vector<std::string>& all,
                                                       const std::vector<std::string>& repeats);

}  // namespace store
