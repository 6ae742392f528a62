#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "global/error.h"
#include "global/secret.h"
#include "parseurl/otpurl.h"

namespace store {

using OtpPtr = std::shared_ptr<parseurl::OtpURL>;

// The account list. It remembers whether it has ever held an account, because
// the stored form tells "never held one" (null) from "became empty" ([]).
class TicketList {
public:
    using Items = std::vector<OtpPtr>;

    [[nodiscard]] bool isNull() const { return m_null; }
    [[nodiscard]] size_t size() const { return m_items.size(); }
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    OtpPtr& operator[](size_t i) { return m_items[i]; }
    const OtpPtr& operator[](size_t i) const { return m_items[i]; }
    [[nodiscard]] Items::const_iterator begin() const { return m_items.begin(); }
    [[nodiscard]] Items::const_iterator end() const { return m_items.end(); }
    [[nodiscard]] const Items& items() const { return m_items; }

    void push_back(OtpPtr url) {
        m_null = false;
        m_items.push_back(std::move(url));
    }
    void erase(size_t i) {
        m_null = false;
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // An empty but non-null list, as read from "[]".
    void markNotNull() { m_null = false; }

private:
    Items m_items;
    bool m_null = true;
};

// Whole content of the data file.
struct UserData {
    int64_t Period = 0;  // automatic-lock period in seconds; 0: never chosen
    TicketList Tickets;
};

// One element handed out by the account iterator.
struct ConcurrentSliceItem {
    int64_t Index = 0;
    OtpPtr Value;
};

// The compact stored JSON form, keys in field order.
[[nodiscard]] global::SecretString EncodeUserData(const UserData& data);
// Reads the first JSON value of `text`; keys match exactly, then without regard to case.
// A bare null gives nullopt: there is nothing to change.
[[nodiscard]] global::Result<std::optional<UserData>> DecodeUserData(std::string_view text);

}  // namespace store
