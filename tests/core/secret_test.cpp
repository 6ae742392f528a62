/*
 * Checks that secret text leaves no copy behind in freed memory or on the stack. SetUp installs an
 * observer that records each block a SecretString frees, with the bytes it held just before the
 * free; TearDown removes it. The cases then drop, grow, move-assign and lock strings and require
 * every recorded block to be all zero. Further tests check that shrinking and wipe() zero the
 * dropped bytes, that Wipe zeroes a std::string up to its capacity, and that WipeStack clears what
 * a returned call left on the stack.
 */
#include "global/secret.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every block a SecretString frees, as it was right before the free.
std::vector<std::string>& released() {
    // This is a function-local static so that the capture-free observer lambda can reach it. SetUp
    // clears it, and each case clears it again.
    static std::vector<std::string> blocks;
    return blocks;
}

class SecretStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        released().clear();
        global::detail::SetReleaseObserver(
            [](const char* block, size_t size) { released().emplace_back(block, size); });
    }
    // Removing the observer keeps frees in later tests from being recorded into this vector.
    void TearDown() override { global::detail::SetReleaseObserver(nullptr); }

    static bool allZero(const std::string& block) {
        return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
    }
};

TEST_F(SecretStringTest, EveryFreedBlockIsClearedOnReleaseGrowthAndLock) {
    struct Case {
        const char* name;
        void (*run)();
        size_t blocks;  // how many blocks are freed
    };
    // In growth, "1234" plus 200 pushes reallocates several times. The count of four covers each
    // outgrown block and the last one freed when s leaves scope. Move-assign frees a's first
    // content and then the block taken over from b.
    const Case cases[] = {
        {"release", [] { global::SecretString s("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"); }, 1},
        {"growth",
         [] {
             global::SecretString s("1234");
             for (int i = 0; i < 200; ++i) s.push_back('7');  // several reallocations
         },
         4},
        {"move-assign over content",
         [] {
             global::SecretString a("first secret text");
             global::SecretString b("second secret text");
             a = std::move(b);
         },
         2},
        {"lock in memory",
         [] {
             global::SecretString s("key bytes");
             s.lockInMemory();
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing here makes each case's count its own, apart from the frees of earlier cases.
        released().clear();
        c.run();
        ASSERT_EQ(released().size(), c.blocks);
        for (const auto& block : released()) EXPECT_TRUE(allZero(block));
    }
}

TEST_F(SecretStringTest, ShrinkAndClearWipeWhatTheyDrop) {
    global::SecretString s("0123456789abcdef");
    s.resize(4);
    EXPECT_EQ(s.view(), "0123");
    // After resize(4), the bytes from index 4 up to the capacity must all be zero. The dropped
    // "456789abcdef" must not linger there.
    EXPECT_EQ(std::string(s.data() + 4, s.capacity() - 4), std::string(s.capacity() - 4, '\0'));
    s.wipe();
    EXPECT_TRUE(s.empty());
    // wipe() zeroes the whole capacity, and the string stays usable for the append that follows.
    EXPECT_EQ(std::string(s.data(), s.capacity()), std::string(s.capacity(), '\0'));
    s.append("new");
    EXPECT_EQ(s.view(), "new");
}

TEST_F(SecretStringTest, MovesAndCopiesKeepTheContent) {
    global::SecretString a("pin 0000");
    global::SecretString b = a.copy();
    global::SecretString c(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
    EXPECT_EQ(b, c);
    EXPECT_EQ(c, std::string_view("pin 0000"));
    c.lockInMemory();
    EXPECT_TRUE(c.lockedInMemory());
    EXPECT_EQ(c.view(), "pin 0000");
    c.append(" more");
    EXPECT_EQ(c.view(), "pin 0000 more");
}

TEST(WipeTest, StringIsWipedToItsCapacity) {
    std::string text(100, 'x');
    text.resize(10);
    const char* block = text.data();
    global::Wipe(text);
    EXPECT_TRUE(text.empty());
    // The first 100 bytes are read through the old pointer. Wipe must have zeroed them all,
    // including the 90 bytes past the size of 10.
    EXPECT_EQ(std::string(block, 100), std::string(100, '\0'));
}

}  // namespace

namespace {

// Leaves `marker` in a frame of its own and returns where it lay (the frame is gone then).
__attribute__((noinline)) uintptr_t leaveOnStack(const std::string& marker) {
    char area[512];
    std::memcpy(area, marker.data(), marker.size());
    // The empty asm takes area's address and clobbers memory. That forces the copy to be kept
    // rather than dropped as a dead store, and noinline gives the buffer a frame of its own.
    asm volatile("" : : "r"(area) : "memory");
    return reinterpret_cast<uintptr_t>(area);
}

bool stillThere(uintptr_t at, const std::string& marker) {
    // The area lies below the caller's frame, on this thread's own stack.
    const auto* p = reinterpret_cast<const volatile char*>(at);  // NOLINT(performance-no-int-to-ptr)
    for (size_t i = 0; i < marker.size(); ++i)
        if (p[i] != marker[i]) return false;
    return true;
}

}  // namespace

TEST(WipeTest, StackBelowTheCallerIsWiped) {
    const std::string marker = "stack-marker-0123456789";
    // The control: what a returned call left is still there without the wipe.
    ASSERT_TRUE(stillThere(leaveOnStack(marker), marker));
    const uintptr_t at = leaveOnStack(marker);
    global::WipeStack();
    EXPECT_FALSE(stillThere(at, marker));
}
