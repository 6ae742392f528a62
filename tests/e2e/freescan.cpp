// A test-only allocator hook, preloaded into the program by the memory test: before a heap block
// is released it is searched for the test's markers (as bytes and as UTF-16), and every block
// that still holds one is written to the report with its size and where it was allocated and
// freed. A block cleared before its release holds nothing; one that was not stays in memory
// until its arena reuses it, which differs from machine to machine, so the search here finds it
// whatever the machine.
//
// Set up by two environment entries: FREESCAN_MARKERS names a file of "label hex" lines (the
// marker's bytes in hex, so that neither the environment nor the file's text holds a marker), and
// FREESCAN_REPORT the file the hits are appended to. The hook keeps the markers masked in its
// own memory, allocates nothing through malloc while it scans or reports, and records the
// allocation sites in a table of its own (mmap).
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>

// glibc's own entry points: the hook calls the allocator without going through itself (and
// without dlsym, which may allocate).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

#define EXPORT extern "C" __attribute__((visibility("default")))
#define TLS __attribute__((tls_model("initial-exec")))

enum { kMaxMarkers = 64, kMaxMarkerBytes = 256, kMaxLabel = 48, kFrames = 8 };
// The markers' bytes are kept xor'ed with this, so the hook's own memory never holds one.
static const unsigned char kMask = 0xA5;

struct Marker {
    char label[kMaxLabel];
    unsigned char masked[kMaxMarkerBytes];
    size_t length;
};

static Marker g_markers[kMaxMarkers];
static int g_markerCount;
static int g_report = -1;
static std::atomic<int> g_ready;
static std::atomic<long> g_hits;
static const long kMaxHits = 5000;

// Allocation sites: an open-addressed table keyed by the block's address, under a spin lock.
struct Site {
    uintptr_t block;  // 0: empty
    uintptr_t frames[kFrames];
};
enum { kSlotBits = 20 };
static const size_t kSlots = (size_t)1 << kSlotBits;
static Site* g_sites;
static size_t g_siteCount;
static std::atomic_flag g_siteLock = ATOMIC_FLAG_INIT;

static thread_local int t_busy TLS;

static void lockSites(void) {
    while (g_siteLock.test_and_set(std::memory_order_acquire)) sched_yield();
}

static void unlockSites(void) { g_siteLock.clear(std::memory_order_release); }

static size_t slotOf(uintptr_t block) { return (size_t)((block >> 4) * 0x9E3779B97F4A7C15ULL >> (64 - kSlotBits)); }

// The hook's own code, left out of the stacks it records.
static uintptr_t g_selfStart;
static uintptr_t g_selfEnd;

struct Unwind {
    uintptr_t* frames;
    int count;
};

static _Unwind_Reason_Code unwindStep(struct _Unwind_Context* context, void* arg) {
    auto* u = static_cast<Unwind*>(arg);
    const auto ip = (uintptr_t)_Unwind_GetIP(context);
    if (ip >= g_selfStart && ip < g_selfEnd) return _URC_NO_REASON;
    if (u->count >= kFrames) return _URC_END_OF_STACK;
    u->frames[u->count++] = ip;
    return _URC_NO_REASON;
}

static void stackOf(uintptr_t frames[kFrames]) {
    memset(frames, 0, sizeof(uintptr_t) * kFrames);
    Unwind u = {frames, 0};
    _Unwind_Backtrace(unwindStep, &u);
}

static int findSelf(struct dl_phdr_info* info, size_t, void* self) {
    const auto at = reinterpret_cast<uintptr_t>(self);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        if (at >= start && at < start + p.p_memsz) {
            g_selfStart = start;
            g_selfEnd = start + p.p_memsz;
            return 1;
        }
    }
    return 0;
}

static void remember(void* block) {
    if (block == nullptr || g_sites == nullptr) return;
    uintptr_t frames[kFrames];
    stackOf(frames);
    lockSites();
    if (g_siteCount < kSlots - kSlots / 8) {
        size_t i = slotOf((uintptr_t)block);
        while (g_sites[i].block != 0 && g_sites[i].block != (uintptr_t)block) i = (i + 1) & (kSlots - 1);
        if (g_sites[i].block == 0) ++g_siteCount;
        g_sites[i].block = (uintptr_t)block;
        memcpy(g_sites[i].frames, frames, sizeof frames);
    }
    unlockSites();
}

// Takes the block's site out of the table (linear probing, backward shift); its frames or zeros.
static void forget(void* block, uintptr_t frames[kFrames]) {
    memset(frames, 0, sizeof(uintptr_t) * kFrames);
    if (block == nullptr || g_sites == nullptr) return;
    lockSites();
    size_t i = slotOf((uintptr_t)block);
    while (g_sites[i].block != 0 && g_sites[i].block != (uintptr_t)block) i = (i + 1) & (kSlots - 1);
    if (g_sites[i].block != 0) {
        memcpy(frames, g_sites[i].frames, sizeof(uintptr_t) * kFrames);
        --g_siteCount;
        size_t hole = i;
        for (size_t j = (i + 1) & (kSlots - 1); g_sites[j].block != 0; j = (j + 1) & (kSlots - 1)) {
            const size_t home = slotOf(g_sites[j].block);
            // Moves an entry back into the hole unless its home lies cyclically in (hole, j].
            const int stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (!stays) {
                g_sites[hole] = g_sites[j];
                hole = j;
            }
        }
        g_sites[hole].block = 0;
    }
    unlockSites();
}

// Text for the report, built on the stack.
struct Line {
    char text[6144];
    size_t used;
};

static void put(Line* line, const char* s) {
    while (*s != '\0' && line->used + 1 < sizeof line->text) line->text[line->used++] = *s++;
}

static void putNumber(Line* line, uintptr_t value, int base) {
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % (uintptr_t)base];
        value /= (uintptr_t)base;
    } while (value != 0);
    if (base == 16) put(line, "0x");
    while (n > 0 && line->used + 1 < sizeof line->text) line->text[line->used++] = digits[--n];
}

static void putFrames(Line* line, const char* what, const uintptr_t frames[kFrames]) {
    put(line, what);
    put(line, "\n");
    for (int i = 0; i < kFrames && frames[i] != 0; ++i) {
        Dl_info info;
        memset(&info, 0, sizeof info);
        put(line, "  frame ");
        // The return address lies after the call: one byte back names the calling line.
        const uintptr_t pc = frames[i] - 1;
        if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fname != nullptr) {
            put(line, info.dli_fname[0] != '\0' ? info.dli_fname : "exe");
            put(line, " ");
            putNumber(line, pc - (uintptr_t)info.dli_fbase, 16);
            put(line, " ");
            put(line, info.dli_sname != nullptr ? info.dli_sname : "?");
        } else {
            put(line, "? ");
            putNumber(line, pc, 16);
            put(line, " ?");
        }
        put(line, "\n");
    }
}

static void report(const Marker* m, bool utf16, size_t size, size_t offset, const uintptr_t allocated[kFrames]) {
    if (g_report < 0 || g_hits.fetch_add(1) >= kMaxHits) return;
    uintptr_t freed[kFrames];
    stackOf(freed);
    Line line;
    line.used = 0;
    put(&line, "HIT ");
    put(&line, m->label);
    put(&line, utf16 ? " utf16" : " bytes");
    put(&line, " size ");
    putNumber(&line, size, 10);
    put(&line, " offset ");
    putNumber(&line, offset, 10);
    put(&line, " thread ");
    putNumber(&line, (uintptr_t)syscall(SYS_gettid), 10);
    put(&line, "\n");
    putFrames(&line, " allocated", allocated);
    putFrames(&line, " freed", freed);
    put(&line, "END\n");
    const char* at = line.text;
    size_t left = line.used;
    while (left > 0) {
        const ssize_t n = write(g_report, at, left);
        if (n <= 0) break;
        at += n;
        left -= (size_t)n;
    }
}

// Whether the masked marker starts at `at` (in `left` bytes), one byte a character or two.
static int matches(const Marker* m, const unsigned char* at, size_t left, int utf16) {
    const size_t step = utf16 ? 2 : 1;
    if (left < m->length * step) return 0;
    for (size_t i = 0; i < m->length; ++i) {
        if ((unsigned char)(at[i * step] ^ kMask) != m->masked[i]) return 0;
        if (utf16 && at[i * step + 1] != 0) return 0;
    }
    return 1;
}

static void scan(void* block, const uintptr_t allocated[kFrames]) {
    const size_t size = malloc_usable_size(block);
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (int k = 0; k < g_markerCount; ++k) {
        const Marker* m = &g_markers[k];
        const unsigned char first = m->masked[0] ^ kMask;
        int found[2] = {0, 0};
        for (const auto* at = static_cast<const unsigned char*>(memchr(bytes, first, size));
             at != nullptr && !(found[0] && found[1]);
             at =
                 static_cast<const unsigned char*>(memchr(at + 1, first, size - static_cast<size_t>(at + 1 - bytes)))) {
            const size_t left = size - (size_t)(at - bytes);
            for (int utf16 = 0; utf16 < 2; ++utf16) {
                if (!found[utf16] && matches(m, at, left, utf16)) {
                    found[utf16] = 1;
                    report(m, utf16 != 0, size, static_cast<size_t>(at - bytes), allocated);
                }
            }
            if ((size_t)(at + 1 - bytes) >= size) break;
        }
    }
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "label hex" lines into the masked table.
static void loadMarkers(const char* path) {
    static char text[65536];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t used = 0;
    for (ssize_t n; used < sizeof text - 1 && (n = read(fd, text + used, sizeof text - 1 - used)) > 0;)
        used += (size_t)n;
    close(fd);
    text[used] = '\0';
    for (char* line = text; *line != '\0' && g_markerCount < kMaxMarkers;) {
        char* end = strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        char* space = strchr(line, ' ');
        if (space != nullptr && space - line < kMaxLabel) {
            Marker* m = &g_markers[g_markerCount];
            memcpy(m->label, line, (size_t)(space - line));
            m->label[space - line] = '\0';
            m->length = 0;
            for (const char* h = space + 1; hexValue(h[0]) >= 0 && hexValue(h[1]) >= 0 && m->length < kMaxMarkerBytes;
                 h += 2)
                m->masked[m->length++] = (unsigned char)((hexValue(h[0]) << 4 | hexValue(h[1])) ^ kMask);
            if (m->length > 0) ++g_markerCount;
        }
        if (end == nullptr) break;
        line = end + 1;
    }
    explicit_bzero(text, sizeof text);
}

__attribute__((constructor)) static void start(void) {
    const char* markers = getenv("FREESCAN_MARKERS");
    const char* path = getenv("FREESCAN_REPORT");
    if (markers == nullptr || path == nullptr) return;
    ++t_busy;
    loadMarkers(markers);
    g_report = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    void* table = mmap(nullptr, kSlots * sizeof(Site), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (table != MAP_FAILED) g_sites = static_cast<Site*>(table);
    dl_iterate_phdr(findSelf, reinterpret_cast<void*>(&findSelf));
    // The unwinder's first use may load what it needs: done here, outside any allocation.
    uintptr_t frames[kFrames];
    stackOf(frames);
    --t_busy;
    if (g_report >= 0 && g_markerCount > 0) {
        static const char kStarted[] = "STARTED\n";
        (void)!write(g_report, kStarted, sizeof kStarted - 1);
        g_ready.store(1, std::memory_order_release);
    }
}

// Whether this call may search and record (not inside the hook, and set up).
static int enter(void) {
    if (!g_ready.load(std::memory_order_acquire) || t_busy != 0) return 0;
    ++t_busy;
    return 1;
}

static void leave(void) { --t_busy; }

EXPORT void free(void* block) {
    if (block == nullptr) return;
    if (enter()) {
        uintptr_t allocated[kFrames];
        forget(block, allocated);
        scan(block, allocated);
        leave();
    }
    __libc_free(block);
}

EXPORT void cfree(void* block) { free(block); }

EXPORT void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    if (block != nullptr && enter()) {
        remember(block);
        leave();
    }
    return block;
}

EXPORT void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    if (block != nullptr && enter()) {
        remember(block);
        leave();
    }
    return block;
}

// Never in place: the old block is searched whole and released through free, as a freed block
// that held a marker would stay behind after a move.
EXPORT void* realloc(void* block, size_t size) {
    if (!g_ready.load(std::memory_order_acquire) || t_busy != 0) return __libc_realloc(block, size);
    if (block == nullptr) return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* moved = malloc(size);
    if (moved == nullptr) return nullptr;
    const size_t old = malloc_usable_size(block);
    memcpy(moved, block, old < size ? old : size);
    free(block);
    return moved;
}

EXPORT void* reallocarray(void* block, size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) return nullptr;
    return realloc(block, total);
}

static void* aligned(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    if (block != nullptr && enter()) {
        remember(block);
        leave();
    }
    return block;
}

EXPORT void* memalign(size_t alignment, size_t size) { return aligned(alignment, size); }

EXPORT void* aligned_alloc(size_t alignment, size_t size) { return aligned(alignment, size); }

EXPORT int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* block = aligned(alignment, size);
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}

EXPORT void* valloc(size_t size) {
    void* block = __libc_valloc(size);
    if (block != nullptr && enter()) {
        remember(block);
        leave();
    }
    return block;
}

EXPORT void* pvalloc(size_t size) {
    void* block = __libc_pvalloc(size);
    if (block != nullptr && enter()) {
        remember(block);
        leave();
    }
    return block;
}
