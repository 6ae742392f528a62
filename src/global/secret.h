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
void Wipe(void* data, size_t size);
// Overwrites the whole block of `text` (also what a longer earlier content left past its end),
// then empties it. For a plain string that a library filled with secret bytes.
void Wipe(std::string& text);

// Overwrites the stack below the caller's frame: a worker calls it before its task returns, so
// that what the task's callees left there (decrypted text, a key) does not outlive the task in
// a thread stack that the C library keeps for the next thread.
void WipeStack();

// Bytes that must not outlive their use: a PIN, a derived key, decrypted text, a decoded OTP key.
// The storage is wiped before it is released, also when it grows (the old block is wiped
// after the copy) and on wipe(). Copies are explicit (copy()), so a stray copy shows in the code;
// nothing converts to or from std::string by itself: read it through view().
// With `lockInMemory` the storage is also kept out of swap (mlock), where the limit allows, and out
// of core dumps (MADV_DONTDUMP).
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
    [[nodiscard]] char& operator[](size_t i) { return m_data[i]; }
    [[nodiscard]] char operator[](size_t i) const { return m_data[i]; }
    [[nodiscard]] char back() const { return m_data[m_size - 1]; }

    void assign(std::string_view text);
    void append(std::string_view text);
    void append(size_t count, char c);
    void push_back(char c) { append(1, c); }
    // Grows with `fill`, or shrinks (the cut bytes are wiped).
    void resize(size_t size, char fill = '\0');
    void reserve(size_t capacity);
    // Wipes the content; the storage stays for reuse.
    void wipe();
    // Wipes the content and gives the storage back (unlocked, when it was locked).
    void release();
    // Keeps the storage in locked memory from now on (mlock), when the limit allows.
    void lockInMemory();
    [[nodiscard]] bool lockedInMemory() const { return m_locked; }

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.view() == b.view(); }
    friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

private:
    void grow(size_t capacity);

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_locked = false;
};

// A secret field of a record (an account's base32 secret and Authkey, an activation key): text in
// secret storage. Records are values (the tests build them in lists, a check compares them), so a
// record's copy is a copy in secret storage too, wiped when it goes; nothing converts to or from
// std::string by itself.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : m_text(text) {}
    // A literal lives in the program's read-only data, never in a freed block: it may stand for a
    // secret where a record is written out (tests, tools).
    SecretText(const char* literal) : m_text(std::string_view(literal)) {}  // NOLINT(google-explicit-constructor)
    explicit SecretText(SecretString text) : m_text(std::move(text)) {}
    SecretText(const SecretText& other) : m_text(other.m_text.copy()) {}
    SecretText(SecretText&& other) noexcept = default;
    SecretText& operator=(const SecretText& other) {
        if (this != &other) m_text = other.m_text.copy();
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept = default;
    // Takes the secret storage itself: no copy is made.
    SecretText& operator=(SecretString text) noexcept {
        m_text = std::move(text);
        return *this;
    }
    ~SecretText() = default;

    void assign(std::string_view text) { m_text.assign(text); }
    void wipe() { m_text.release(); }
    [[nodiscard]] std::string_view view() const { return m_text.view(); }
    [[nodiscard]] bool empty() const { return m_text.empty(); }
    [[nodiscard]] size_t size() const { return m_text.size(); }
    // The storage itself, for readers that write the text straight into it.
    [[nodiscard]] SecretString& storage() { return m_text; }

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
    friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SecretText& a, const char* b) { return a.view() == std::string_view(b); }

private:
    SecretString m_text;
};

namespace detail {
// Test seam: sees every block of a SecretString right before it is freed (already wiped).
using ReleaseObserver = void (*)(const char* block, size_t size);
void SetReleaseObserver(ReleaseObserver observer);
}  // namespace detail

}  // namespace global
