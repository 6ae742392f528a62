#include "global/secret.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <utility>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "global/cryptolib.h"
#include "global/log.h"

namespace global {
namespace {

std::atomic<detail::ReleaseObserver> g_observer{nullptr};

size_t pageSize() {
    static const size_t size = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<size_t>(s) : size_t{4096};
    }();
    return size;
}

// A locked block owns whole pages: unlocking it never unlocks a neighbour's page.
char* allocate(size_t capacity, bool locked) {
    void* p = nullptr;
    if (locked) {
        const size_t page = pageSize();
        const size_t bytes = (capacity + page - 1) / page * page;
        p = std::aligned_alloc(page, bytes);
        if (p != nullptr) {
            // Over the limit the block still works, it may only be swapped out.
            (void)::mlock(p, bytes);
            (void)::madvise(p, bytes, MADV_DONTDUMP);
        }
    } else {
        p = std::malloc(capacity);  // NOLINT(cppcoreguidelines-no-malloc): paired with release()
    }
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<char*>(p);
}

void deallocate(char* p, size_t capacity, bool locked) {
    if (p == nullptr) return;
    Wipe(p, capacity);
    if (auto observe = g_observer.load()) observe(p, capacity);
    if (locked) {
        const size_t page = pageSize();
        const size_t bytes = (capacity + page - 1) / page * page;
        (void)::munlock(p, bytes);
        // The pages go back to the heap, where a later block may be something a dump should show.
        (void)::madvise(p, bytes, MADV_DODUMP);
    }
    std::free(p);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace

void ProtectProcessMemory() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) Log("the process could not be made non-dumpable");
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) Log("the core file size limit could not be set to 0");
}

void Wipe(void* data, size_t size) {
    if (data == nullptr || size == 0) return;
    if (!CleanseWithCryptoLibrary(data, size)) ::explicit_bzero(data, size);
}

void Wipe(std::string& text) {
    // The whole block, also what an earlier, longer content left beyond the end.
    text.resize(text.capacity());
    Wipe(text.data(), text.size());
    text.clear();
}

// Not inlined, so the area lies below every frame of the caller.
__attribute__((noinline)) void WipeStack() {
    // Deeper than any task's call chain reaches (the JSON readers are bounded in depth).
    constexpr size_t kBytes = size_t{128} * 1024;
    unsigned char area[kBytes];
    ::explicit_bzero(area, kBytes);
    // Keeps the area (and its wiping) alive for the compiler.
    asm volatile("" : : "r"(area) : "memory");
}

SecretString::SecretString(SecretString&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_locked(std::exchange(other.m_locked, false)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this == &other) return *this;
    release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
    m_locked = std::exchange(other.m_locked, false);
    return *this;
}

void SecretString::release() {
    deallocate(m_data, m_capacity, m_locked);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

void SecretString::grow(size_t capacity) {
    if (capacity <= m_capacity) return;
    const size_t target = std::max({capacity, m_capacity * 2, size_t{32}});
    char* fresh = allocate(target, m_locked);
    if (m_size != 0) std::memcpy(fresh, m_data, m_size);
    deallocate(m_data, m_capacity, m_locked);  // the old block is cleared before it goes
    m_data = fresh;
    m_capacity = target;
}

void SecretString::assign(std::string_view text) {
    wipe();
    append(text);
}

void SecretString::append(std::string_view text) {
    if (text.empty()) return;
    grow(m_size + text.size());
    std::memcpy(m_data + m_size, text.data(), text.size());
    m_size += text.size();
}

void SecretString::append(size_t count, char c) {
    if (count == 0) return;
    grow(m_size + count);
    std::memset(m_data + m_size, c, count);
    m_size += count;
}

void SecretString::resize(size_t size, char fill) {
    if (size > m_size) {
        append(size - m_size, fill);
        return;
    }
    Wipe(m_data + size, m_size - size);
    m_size = size;
}

void SecretString::reserve(size_t capacity) { grow(capacity); }

void SecretString::wipe() {
    if (m_data != nullptr) Wipe(m_data, m_capacity);
    m_size = 0;
}

void SecretString::lockInMemory() {
    if (m_locked) return;
    m_locked = true;
    if (m_data == nullptr) return;
    // Moved into a block of its own pages, locked; the old block is cleared.
    char* fresh = allocate(m_capacity, true);
    std::memcpy(fresh, m_data, m_size);
    deallocate(m_data, m_capacity, false);
    m_data = fresh;
}

namespace detail {
void SetReleaseObserver(ReleaseObserver observer) { g_observer = observer; }
}  // namespace detail

}  // namespace global
