#include "store/store.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "global/encoding.h"

namespace store {

std::vector<ConcurrentSliceItem> Service::Iter() const {
    std::shared_lock lock(m_lock);
    std::vector<ConcurrentSliceItem> items;
    items.reserve(Data.Tickets.size());
    for (size_t i = 0; i < Data.Tickets.size(); ++i)
        items.push_back(ConcurrentSliceItem{static_cast<int64_t>(i), Data.Tickets[i]});
    return items;
}

global::Result<std::string> Service::EncryptData(std::string_view pin, std::string_view salt) const {
    const std::string json = EncodeUserData(Data);
    auto id = systemID(m_machineID);
    if (!id) return id.error();
    auto key = pinHash(pin, *id, salt);
    if (!key) return key.error();
    auto padded = pkcs7Pad(json, 16);
    if (!padded) return padded.error();
    auto cipher = aesCBCEncrypt(*key, salt, *padded);
    if (!cipher) return cipher.error();
    return global::Base32Encode(*cipher);
}

global::MaybeError Service::DecryptData(std::string_view pin, std::string_view salt, std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto id = systemID(m_machineID);
    if (!id) return id.error();
    auto cipher = global::Base32Decode(text);
    if (!cipher) return cipher.error();
    if (cipher->empty() || cipher->size() % 16 != 0)
        return global::Error("invalid data len " + std::to_string(cipher->size()));
    auto key = pinHash(pin, *id, salt);
    if (!key) return key.error();
    auto plain = aesCBCDecrypt(*key, salt, *cipher);
    if (!plain) return plain.error();
    auto json = pkcs7UnPad(*plain, 16);
    if (!json) return json.error();
    auto decoded = DecodeUserData(*json);
    if (!decoded) return decoded.error();
    if (decoded->has_value()) Data = std::move(**decoded);
    return std::nullopt;
}

namespace {

// One walk over the accounts; the address fields are read under the shared lock.
template <typename Pick>
std::vector<std::string> walk(const Service& s, Pick pick) {
    const auto items = s.Iter();
    std::vector<std::string> out;
    auto locker = s.RLocker();
    std::lock_guard guard(locker);
    for (const auto& item : items)
        if (auto v = pick(*item.Value)) out.push_back(std::move(*v));
    return out;
}

bool foundDublicate(std::set<std::string>& seen, const std::string& address) { return !seen.insert(address).second; }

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

}  // namespace store
