// A small program for the allocator hook's own test: it frees blocks that hold its markers in
// the ways a program does (plain, as UTF-16, moved by realloc, on another thread) and one
// block it clears first, which must go unreported.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Each marker is written into the block a character at a time, so that no literal of it lies
// anywhere else in memory in one piece.
void writeMarker(char* to, const char* tag) {
    const char prefix[] = {'P', 'R', 'O', 'B', 'E', '-'};
    std::memcpy(to, prefix, sizeof prefix);
    std::strcpy(to + sizeof prefix, tag);
}

// Keeps the compiler from dropping a block it sees written and freed without a read.
void escape(void* block) { asm volatile("" : : "r"(block) : "memory"); }

}  // namespace

// Exported (the program links with -rdynamic) so that the hook's report names them.
extern "C" __attribute__((noinline)) void probeLeakPlain() {
    auto* block = static_cast<char*>(std::malloc(64));
    writeMarker(block, "plain-4711");
    escape(block);
    std::free(block);
}

extern "C" __attribute__((noinline)) void probeLeakUtf16() {
    char text[32] = {};
    writeMarker(text, "wide-0815");
    auto* block = static_cast<char16_t*>(std::calloc(64, sizeof(char16_t)));
    for (size_t i = 0; text[i] != '\0'; ++i) block[i + 3] = static_cast<char16_t>(text[i]);
    explicit_bzero(text, sizeof text);
    escape(block);
    std::free(block);
}

extern "C" __attribute__((noinline)) void probeLeakGrown() {
    auto* block = static_cast<char*>(std::malloc(24));
    writeMarker(block, "grown-42");
    escape(block);
    block = static_cast<char*>(std::realloc(block, 1 << 20));  // the old block is left behind
    explicit_bzero(block, 24);
    std::free(block);
}

extern "C" __attribute__((noinline)) void probeCleared() {
    auto* block = static_cast<char*>(std::malloc(64));
    writeMarker(block, "cleared-99");
    escape(block);
    explicit_bzero(block, 64);
    std::free(block);
}

extern "C" __attribute__((noinline)) void probeLeakOnThread() {
    auto* block = new char[200];
    writeMarker(block + 100, "thread-77");
    escape(block);
    delete[] block;
}

int main() {
    probeLeakPlain();
    probeLeakUtf16();
    probeLeakGrown();
    probeCleared();
    std::thread worker(probeLeakOnThread);
    worker.join();
    return 0;
}
