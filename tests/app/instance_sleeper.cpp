// Stands in for a running instance of the program in the single-instance tests: it makes the
// same check as the program, ends with status 1 where the program would, and otherwise holds
// what it took until it is ended. Like the program it is not dumpable, so a scan by another
// process of the same user cannot read its executable's path. It prints what it found:
// "<count> slot" or "<count> scan".
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

#include "global/findprocess.h"

int main() {
    ::prctl(PR_SET_DUMPABLE, 0);
    const auto duplicates = global::FindDublicateProcess();
    if (duplicates.count >= 2) return 1;
    std::printf("%d %s\n", duplicates.count, duplicates.scanned ? "scan" : "slot");
    std::fflush(stdout);
    for (;;) ::pause();
}
