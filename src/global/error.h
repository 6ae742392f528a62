#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace global {

// An error as the user or the log sees it. Errors that callers compare against
// carry an identity tag; two errors are the same kind when their tags match.
class Error {
public:
    explicit Error(std::string message, const void* tag = nullptr) : m_message(std::move(message)), m_tag(tag) {}

    [[nodiscard]] const std::string& message() const { return m_message; }
    // Same identity as `other` (only meaningful for tagged errors).
    [[nodiscard]] bool is(const Error& other) const { return m_tag != nullptr && m_tag == other.m_tag; }

private:
    std::string m_message;
    const void* m_tag;
};

// Either a value or an Error; nothing throws across our API.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T& value() & { return std::get<0>(m_v); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_v); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_v)); }
    [[nodiscard]] const Error& error() const { return std::get<1>(m_v); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> m_v;
};

// For operations that give no value: nullopt means success.
using MaybeError = std::optional<Error>;

// Work stopped on purpose (the user cancelled it); the text is what the user sees.
inline const Error ErrCanceled("context canceled", &ErrCanceled);

}  // namespace global
