#include "store/store.h"

#include <algorithm>
#include <set>

#include "global/encoding.h"
#include "global/log.h"
#include "global/secret.h"
#include "store/otpcodes.h"

namespace store {
namespace {

global::Result<std::string> encrypt(const UserData& data, std::string_view pin, std::string_view salt,
                                    const MachineIDPaths& machineID) {
    const global::SecretString json = EncodeUserData(data);
    auto id = systemID(machineID);
    if (!id) return id.error();
    auto key = pinHash(pin, *id, salt);
    if (!key) return key.error();
    auto padded = pkcs7Pad(json.view(), 16);
    if (!padded) return padded.error();
    auto cipher = aesCBCEncrypt(key->view(), salt, padded->view());
    if (!cipher) return cipher.error();
    return global::Base32Encode(*cipher);
}

bool foundDublicate(std::set<std::string>& seen, const std::string& address) { return !seen.insert(address).second; }

// True when the first block decrypted to the beginning of a JSON text: the right key did its work,
// and a padding that fails says the file lost its end (cut short, last blocks damaged), not that
// the PIN is wrong. A wrong key gives such a block by a chance of about one in five hundred million.
bool startsAsJSONText(std::string_view plain) {
    if (plain.size() < 16 || plain[0] != '{') return false;
    for (const char c : plain.substr(0, 16)) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 || u > 0x7E) && u != '\t' && u != '\n' && u != '\r') return false;
    }
    return true;
}

// Wipes the secrets of every record in place: whoever still holds a record (a dialog, a task)
// finds them gone too.
void wipeRecords(UserData& data) {
    for (const auto& url : data.Tickets) {
        if (!url) continue;
        url->RawSecret.wipe();
        url->AT.Authkey.wipe();
    }
    while (!data.Tickets.empty()) data.Tickets.erase(data.Tickets.size() - 1);
}

}  // namespace

void Service::logDropped() {
    global::Log("a change of the accounts arrived while they were locked away: it was dropped, nothing was saved");
}

Change Service::mutateOrKeep(KeptChange change) {
    std::unique_lock lock(m_lock);
    if (m_locked) {
        m_kept.push_back(std::move(change));
        return {false, std::nullopt, true};
    }
    if (!change(m_data)) return {};
    return {true, saveChangeHeld()};
}

void Service::lockAway() {
    std::unique_lock lock(m_lock);
    if (m_locked) return;
    if (m_unsaved) {
        // Not secret, and what the user was told holds for this run: a used HOTP code must never
        // come back after the unlock, nor a lock period go.
        Carried carried{m_data.Period, {}};
        for (size_t i = 0; i < m_data.Tickets.size(); ++i) {
            const auto& url = m_data.Tickets[i];
            if (url && url->Type == "hotp")
                carried.counters.push_back({i, url->Issuer, url->Account, url->Hotp.Counter});
        }
        m_carried = std::move(carried);
    }
    forgetHeld();
    m_locked = true;
}

void Service::forgetHeld() {
    wipeRecords(m_data);
    m_data.Tickets = TicketList{};
    // Its locked page goes too: nothing stays locked in memory while locked away.
    m_pin.release();
    m_hasPin = false;
}

bool Service::lockedAway() const {
    std::shared_lock lock(m_lock);
    return m_locked;
}

bool Service::unsaved() const {
    std::shared_lock lock(m_lock);
    return m_unsaved || m_carried || !m_kept.empty();
}

bool Service::unsavedWhileLocked() const {
    std::shared_lock lock(m_lock);
    return m_locked && (m_carried || !m_kept.empty());
}

global::MaybeError Service::saveUnsaved() {
    std::unique_lock lock(m_lock);
    if (m_locked || !m_unsaved) return std::nullopt;
    return saveChangeHeld();
}

UserData Service::snapshot() const {
    std::shared_lock lock(m_lock);
    UserData copy;
    copy.Period = m_data.Period;
    if (!m_data.Tickets.isNull()) copy.Tickets.markNotNull();
    for (const auto& url : m_data.Tickets)
        copy.Tickets.push_back(url ? std::make_shared<parseurl::OtpURL>(*url) : nullptr);
    return copy;
}

std::vector<ConcurrentSliceItem> Service::Iter() const {
    std::shared_lock lock(m_lock);
    std::vector<ConcurrentSliceItem> items;
    items.reserve(m_data.Tickets.size());
    for (size_t i = 0; i < m_data.Tickets.size(); ++i)
        items.push_back(ConcurrentSliceItem{static_cast<int64_t>(i), m_data.Tickets[i]});
    return items;
}

size_t Service::size() const {
    std::shared_lock lock(m_lock);
    return m_data.Tickets.size();
}

int64_t Service::Period() const {
    std::shared_lock lock(m_lock);
    return m_data.Period;
}

std::optional<size_t> Service::indexOf(const UserData& data, const OtpPtr& account) {
    if (!account) return std::nullopt;
    for (size_t i = 0; i < data.Tickets.size(); ++i)
        if (data.Tickets[i] == account) return i;
    return std::nullopt;
}

global::MaybeError Service::setPin(global::SecretString pin) {
    std::unique_lock lock(m_lock);
    pin.lockInMemory();
    global::SecretString previous = std::exchange(m_pin, std::move(pin));
    const bool hadPin = std::exchange(m_hasPin, true);
    if (auto err = saveHeld()) {
        // The file still opens with the previous PIN (or is still empty): keep that one in force.
        m_pin = std::move(previous);
        m_hasPin = hadPin;
        return err;
    }
    m_unsaved = false;
    return std::nullopt;
}

global::MaybeError Service::adopt(global::SecretString pin, std::optional<UserData> data,
                                  std::optional<uint64_t> readAt) {
    std::unique_lock lock(m_lock);
    pin.lockInMemory();
    m_pin = std::move(pin);
    m_hasPin = true;
    const bool wasLocked = std::exchange(m_locked, false);
    if (data && (wasLocked || !readAt || *readAt == m_saves)) {
        wipeRecords(m_data);
        m_data = std::move(*data);
    }
    if (!wasLocked) return std::nullopt;
    bool changed = false;
    if (m_carried) {
        m_data.Period = m_carried->period;
        std::vector<bool> used(m_carried->counters.size(), false);
        for (size_t i = 0; i < m_data.Tickets.size(); ++i) {
            const auto& url = m_data.Tickets[i];
            if (!url || url->Type != "hotp") continue;
            // The same position first; a removal whose save failed may have moved it.
            std::optional<size_t> match;
            for (size_t k = 0; k < m_carried->counters.size(); ++k) {
                const KeptCounter& c = m_carried->counters[k];
                if (used[k] || c.issuer != url->Issuer || c.account != url->Account) continue;
                if (!match || c.position == i) match = k;
                if (c.position == i) break;
            }
            if (!match) continue;
            used[*match] = true;
            url->Hotp.Counter = std::max(url->Hotp.Counter, m_carried->counters[*match].counter);
        }
        m_carried.reset();
        // Saved now, under the PIN just proven: the user was told it would be written.
        changed = true;
    }
    for (auto& change : m_kept) changed = change(m_data) || changed;
    m_kept.clear();
    if (!changed) return std::nullopt;
    return saveChangeHeld();
}

uint64_t Service::saves() const {
    std::shared_lock lock(m_lock);
    return m_saves;
}

bool Service::pinIs(std::string_view pin) const {
    std::shared_lock lock(m_lock);
    return m_hasPin && m_pin.view() == pin;
}

bool Service::hasPin() const {
    std::shared_lock lock(m_lock);
    return m_hasPin;
}

global::MaybeError Service::wipe() {
    std::unique_lock lock(m_lock);
    // Only the accounts go: the lock period and the list's null-ness stay as they were.
    const int64_t period = m_data.Period;
    const bool wasNull = m_data.Tickets.isNull();
    forgetHeld();
    m_data.Period = period;
    if (!wasNull) m_data.Tickets.markNotNull();
    m_locked = false;
    m_unsaved = false;
    m_carried.reset();
    if (!m_kept.empty()) {
        global::Log("changes that arrived while the accounts were locked away were dropped with them");
        m_kept.clear();
    }
    if (!m_folder) return std::nullopt;
    auto file = m_folder->openFile(true);  // empties the file on disk; closed at once
    if (!file) return file.error();
    ++m_saves;
    return std::nullopt;
}

global::MaybeError Service::saveChangeHeld() {
    auto error = saveHeld();
    m_unsaved = error.has_value();
    return error;
}

global::MaybeError Service::saveHeld() const {
    if (!m_folder) return std::nullopt;
    // Locked away, the memory holds nothing to write: a save now would empty the file.
    if (m_locked) return global::Error("the accounts were not saved: they are locked");
    // Writing under a PIN nobody chose would replace the file with one that no PIN opens.
    if (!m_hasPin) return global::Error("the accounts were not saved: no PIN is in force");
    auto text = encrypt(m_data, m_pin.view(), salt, m_machineID);
    if (!text) return text.error();
    if (auto err = m_folder->writeData(*text)) return err;
    ++m_saves;
    return std::nullopt;
}

global::Result<std::string> Service::EncryptData(std::string_view pin, std::string_view salt) const {
    std::shared_lock lock(m_lock);
    return encrypt(m_data, pin, salt, m_machineID);
}

global::Result<std::optional<UserData>> Service::decrypt(std::string_view pin, std::string_view salt,
                                                         std::string_view text, const MachineIDPaths& machineID) {
    if (text.empty()) return std::optional<UserData>();
    auto id = systemID(machineID);
    if (!id) return id.error();
    auto cipher = global::Base32Decode(text);
    if (!cipher) return cipher.error();
    if (cipher->empty() || cipher->size() % 16 != 0)
        return global::Error("invalid data len " + std::to_string(cipher->size()));
    auto key = pinHash(pin, *id, salt);
    if (!key) return key.error();
    auto plain = aesCBCDecrypt(key->view(), salt, *cipher);
    if (!plain) return plain.error();
    key->wipe();  // no derived key stays beyond its use
    auto json = pkcs7UnPad(plain->view(), 16);
    if (!json) {
        // Never taken for a wrong PIN: that would count the right one toward the wipe.
        if (json.error().is(ErrInvalidPadding) && startsAsJSONText(plain->view()))
            return global::Error("the data file is damaged: its end is missing or corrupted");
        return json.error();
    }
    auto decoded = DecodeUserData(json->view());
    if (!decoded) return decoded.error();
    return std::move(*decoded);
}

global::MaybeError Service::DecryptData(std::string_view pin, std::string_view salt, std::string_view text) {
    // The slow part runs without the lock; only the swap takes it.
    auto decoded = decrypt(pin, salt, text, machineIDPaths());
    if (!decoded) return decoded.error();
    if (decoded->has_value()) {
        std::unique_lock lock(m_lock);
        m_data = std::move(**decoded);
    }
    return std::nullopt;
}

void Service::SetMachineIDPaths(MachineIDPaths paths) {
    std::unique_lock lock(m_lock);
    m_machineID = std::move(paths);
}

MachineIDPaths Service::machineIDPaths() const {
    std::shared_lock lock(m_lock);
    return m_machineID;
}

namespace {

// One walk over the accounts under one hold of the shared lock.
template <typename Pick>
std::vector<std::string> walk(const Service& s, Pick pick) {
    return s.read([&](const UserData& data) {
        std::vector<std::string> out;
        for (const auto& url : data.Tickets)
            if (url)
                if (auto v = pick(*url)) out.push_back(std::move(*v));
        return out;
    });
}

}  // namespace

std::vector<std::string> Service::sliceMobileauthAddress() const {
    return walk(*this, [](const parseurl::OtpURL& u) -> std::optional<std::string> {
        if (parseurl::IsPushAccount(u) && !u.AT.Address.empty()) return u.AT.Address;
        return std::nullopt;
    });
}

std::vector<std::string> Service::sliceTokenUIDsAddress() const {
    return walk(*this, [](const parseurl::OtpURL& u) -> std::optional<std::string> {
        if (!u.AT.TokenUID.empty() && !u.AT.Address.empty()) return u.AT.Address;
        return std::nullopt;
    });
}

std::vector<std::string> Service::sliceTokenUID(std::string_view address) const {
    return walk(*this, [address](const parseurl::OtpURL& u) -> std::optional<std::string> {
        if (u.AT.Address == address) return u.AT.TokenUID;
        return std::nullopt;
    });
}

TokenMap Service::mapTokensUID(const std::vector<std::string>& addresses) const {
    TokenMap out;
    for (const auto& a : addresses) out[a] = sliceTokenUID(a);
    return out;
}

std::vector<std::string> uniqueAddresses(const std::vector<std::string>& all, const std::vector<std::string>& repeats) {
    std::vector<std::string> out;
    for (const auto& a : all)
        if (std::find(repeats.begin(), repeats.end(), a) == repeats.end()) out.push_back(a);
    std::sort(out.begin(), out.end());
    return out;
}

TokenMap Service::mapTokenUID(const std::vector<std::string>& addresses) const {
    std::set<std::string> seen;
    std::vector<std::string> repeats;
    for (const auto& a : addresses)
        if (foundDublicate(seen, a)) repeats.push_back(a);
    TokenMap out = mapTokensUID(repeats);
    for (auto& [address, tokens] : mapTokensUID(uniqueAddresses(addresses, repeats))) out[address] = std::move(tokens);
    return out;
}

TokenMap Service::MapMobileAuthAccount() const { return mapTokenUID(sliceMobileauthAddress()); }

TokenMap Service::MapTokenUIDsAccount() const { return mapTokenUID(sliceTokenUIDsAddress()); }

std::string Service::totpToken(std::string_view tokenUID, int64_t unixTime) const {
    return read([&](const UserData& data) -> std::string {
        for (const auto& url : data.Tickets) {
            if (!url || url->AT.TokenUID != tokenUID) continue;
            auto code = TotpCode(*url, unixTime);
            return code ? std::move(code).value() : std::string();
        }
        return {};
    });
}

}  // namespace store
