// The memory test's allocator hook on a small program of known frees: every freed block that
// held a marker is reported once per form, with the function that allocated it; a block cleared
// before its release, and the hook's own copy of the markers, are not.
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// Writes each byte as two lowercase hex digits, high half first ('P', 0x50, gives "50"), so the
// markers file holds no marker as text.
std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

struct Hit {
    std::string label;
    std::string form;
    std::string allocated;  // the allocation stack's lines
};

// Walks the report line by line: each "HIT label form …" line opens a hit, and the frame lines
// between " allocated" and " freed" (or "END") are added to that hit.
std::vector<Hit> hits(const std::string& report) {
    std::vector<Hit> out;
    std::istringstream lines(report);
    Hit* current = nullptr;
    bool inAllocated = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("HIT ", 0) == 0) {
            std::istringstream fields(line);
            std::string word;
            Hit hit;
            // Skips the "HIT" word and keeps only the label and the form ("bytes" or "utf16");
            // size, offset and thread are not checked.
            fields >> word >> hit.label >> hit.form;
            out.push_back(hit);
            // Taken again after every push_back, so a reallocation of the vector never leaves it
            // pointing at a moved element.
            current = &out.back();
        } else if (line == " allocated") {
            inAllocated = true;
        } else if (line == " freed" || line == "END") {
            inAllocated = false;
        } else if (inAllocated && current != nullptr) {
            current->allocated += line + "\n";
        }
    }
    return out;
}

TEST(FreeScan, ReportsEveryFreedBlockThatHeldAMarkerAndWhereItWasAllocated) {
    const testsupport::TempDir dir;
    std::string markers;
    for (const auto& [label, marker] : std::map<std::string, std::string>{{"plain", "PROBE-plain-4711"},
                                                                          {"wide", "PROBE-wide-0815"},
                                                                          {"grown", "PROBE-grown-42"},
                                                                          {"cleared", "PROBE-cleared-99"},
                                                                          {"thread", "PROBE-thread-77"}})
        markers += label + " " + hex(marker) + "\n";
    testsupport::WriteFile(dir.file("markers"), markers);

    // The two macros are string literals joined at compile time; the environment assignments apply
    // to the probe alone.
    const std::string command = "LD_PRELOAD=" CORVANE_FREESCAN " FREESCAN_MARKERS=" + dir.file("markers") +
                                " FREESCAN_REPORT=" + dir.file("report") + " " CORVANE_FREESCAN_PROBE;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    const std::string report = testsupport::ReadFile(dir.file("report"));
    // The hook writes "STARTED" only once it has opened the report and loaded at least one marker,
    // so its absence means nothing was searched.
    ASSERT_EQ(report.rfind("STARTED\n", 0), 0U) << report;

    struct Expected {
        const char* label;
        const char* form;
        const char* allocatedIn;
    };
    // "cleared" is left out: its block is zeroed before its release and must not appear.
    const Expected expected[] = {{"plain", "bytes", "probeLeakPlain"},
                                 {"wide", "utf16", "probeLeakUtf16"},
                                 {"grown", "bytes", "probeLeakGrown"},
                                 {"thread", "bytes", "probeLeakOnThread"}};
    const auto found = hits(report);
    for (const auto& e : expected) {
        int count = 0;
        for (const auto& h : found)
            if (h.label == e.label) {
                ++count;
                EXPECT_EQ(h.form, e.form) << e.label;
                // The allocation stack must name the probe function, which dladdr can only do for
                // exported symbols.
                EXPECT_NE(h.allocated.find(e.allocatedIn), std::string::npos) << e.label << ":\n" << h.allocated;
            }
        EXPECT_EQ(count, 1) << e.label << "\n" << report;
    }
    // The total must equal the four expected hits, so any extra hit fails here even when every
    // label above was found once.
    EXPECT_EQ(found.size(), std::size(expected)) << "a cleared block or the hook's own memory was reported:\n"
                                                 << report;
}

}  // namespace
