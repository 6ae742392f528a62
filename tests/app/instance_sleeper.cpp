// Stands in for a running instance of the program in the single-instance tests: it makes the
// same check as the program, ends with status 1 where the program would, and otherwise holds
// what it took until it is ended. Like the program it is not dumpable, so a scan by another
// process of the same user cannot read its executable's path. It prints what it found:
// "<count> slot" or "<count> scan". Given a command, it first starts that as a child of its own
// that outlives it, as a helper the program starts might (a D-Bus daemon), and adds the child's id.
#include <cstdio>

#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "global/findprocess.h"

extern char** environ;

int main(int argc, char** argv) {
    ::prctl(PR_SET_DUMPABLE, 0);
    const auto duplicates = global::FindOtherInstances();
    if (duplicates.count >= 2) return 1;
    pid_t child = 0;
    if (argc > 1 && ::posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 2;
    std::printf("%d %s", duplicates.count, duplicates.scanned ? "scan" : "slot");
    if (child != 0) std::printf(" %d", static_cast<int>(child));
    std::printf("\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
