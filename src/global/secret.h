#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace global {

// Makes the process non-dumpable and sets its core size limit to 0: no process of the same user
// can attach to it, read its memory through /proc or make it write a core file. Called first in
// main, before anything secret is read; a failure is only logged (the program still works).
void ProtectProcessMemory();

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not drop: OpenSSL's
// OPENSSL_cleanse once libcrypto is loaded, explicit_bzero before that.
void Cleanse(void* data, size_t size);
// Clears the whole content of `text`, then empties it.
void Cleanse(std::string& text);

// Bytes that must not outlive their use: a PIN, a derived key, decrypted text, a decoded OTP key.
// The storage is cleared before it is released, also when it grows (the old block is cleared
// after the copy) and on clear(). Copies are explicit (copy()), so a stray copy shows in the code.
// With `lockInMemory` the storage is also kept out of swap (mlock), where the limit allows.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) { assign(text); }
    SecretString(size_t size, char fill) { resize(size, fill); }
    ~SecretString() { release(); }
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    [[nodiscard]] SecretString copy() const { return SecretString(view()); }

    [[nodiscard]] const char* data() const { return m_data != nullptr ? m_data : ""; }
    [[nodiscard]] char* data() { return m_data; }
    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] size_t capacity() const { return m_capacity; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] std::string_view view() const { return {data(), m_size}; }
    // NOLINTNEXTLINE(google-explicit-constructor): reading as a view is what every caller does
    operator std::string_view() const { return view(); }
    [[nodiscard]] char& operator[](size_t i) { return m_data[i]; }
    [[nodiscard]] char operator[](size_t i) const { return m_data[i]; }
    [[nodiscard]] char back() const { return m_data[m_size - 1]; }

    void assign(std::string_view text);
    void append(std::string_view text);
    void append(size_t count, char c);
    void push_back(char c) { append(1, c); }
    // Grows with `fill`, or shrinks (the cut bytes are cleared).
    void resize(size_t size, char fill = '\0');
    void reserve(size_t capacity);
    // Clears the content; the storage stays for reuse.
    void clear();
    // Keeps the storage in locked memory from now on (mlock), when the limit allows.
    void lockInMemory();
    [[nodiscard]] bool lockedInMemory() const { return m_locked; }

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.view() == b.view(); }
    friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

private:
    void release();
    void grow(size_t capacity);

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_locked = false;
};

// Text that is secret but lives in a plain record (an account's base32 secret and Authkey): a
// std::string whose storage is cleared before it is released or overwritten. Growth within the
// string is not covered; build such text elsewhere and assign it whole.
class SecretText : public std::string {
public:
    using std::string::string;
    SecretText() = default;
    SecretText(const std::string& text) : std::string(text) {}                 // NOLINT(google-explicit-constructor)
    SecretText(std::string&& text) noexcept : std::string(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    SecretText(const SecretText& other) = default;
    SecretText(SecretText&& other) noexcept : std::string(std::move(other)) {}
    ~SecretText() { Cleanse(*this); }

    SecretText& operator=(const SecretText& other) {
        if (this != &other) replace(other);
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            SecretText taken(std::move(other));
            swap(taken);  // the old content goes with `taken`, cleared
        }
        return *this;
    }
    SecretText& operator=(const std::string& text) {
        replace(text);
        return *this;
    }
    // Takes the text's own storage, so no uncleared copy is left behind by a temporary.
    SecretText& operator=(std::string&& text) noexcept {
        SecretText taken(std::move(text));
        swap(taken);  // the old content goes with `taken`, cleared
        return *this;
    }
    SecretText& operator=(std::string_view text) {
        replace(text);
        return *this;
    }
    SecretText& operator=(const char* text) {
        replace(text);
        return *this;
    }

private:
    void replace(std::string_view text) {
        SecretText fresh;
        fresh.append(text);  // before the swap: `text` may be our own content
        swap(fresh);         // the old content goes with `fresh`, cleared
    }
};

namespace detail {
// Test seam: sees every block of a SecretString right before it is freed (already cleared).
using ReleaseObserver = void (*)(const char* block, size_t size);
void SetReleaseObserver(ReleaseObserver observer);
}  // namespace detail

}  // namespace global
