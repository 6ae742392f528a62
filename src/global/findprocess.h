#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "global/error.h"
#include "global/instanceslots.h"

namespace global {

// Where the process list comes from and who "we" are. Tests point these at their own folder
// or name; the program uses the defaults.
struct ProcessScan {
    std::string procRoot = "/proc";
    // Path of the program's own executable; empty: the running executable.
    std::string ownExe;
    // Id of the own process; 0: the running process.
    int32_t ownPid = 0;
};

// Where the one-instance check looks.
struct InstanceCheck {
    // The user's runtime folder that holds the lock slots; nullopt: $XDG_RUNTIME_DIR.
    std::optional<std::string> runtimeDir;
    // The fall-back scan; its `ownExe` also names the lock files.
    ProcessScan scan;
};

// The other instances a start found, and the instance slot it holds.
struct OtherInstances {
    bool found = false;
    int count = 0;
    // The slot this start took; held for as long as the result is kept.
    InstanceSlot slot;
    // The count came from the process scan: the lock slots could not be used.
    bool scanned = false;
};

// Other instances of the current user started from a file of the program's name. A start takes
// a lock slot in the user's runtime folder ("running" when free, else "warning"; count 0, 1, or 2
// when both are held), so two starts at the same moment cannot both see each other, and the cost
// does not grow with the number of processes. Where the folder cannot be used, the processes are
// scanned instead and every instance found is counted.
[[nodiscard]] OtherInstances FindOtherInstances(const InstanceCheck& check = {});
// Ids of the other processes of `login` whose complete name is the program's file name.
[[nodiscard]] std::vector<int32_t> uniquePid(std::string_view login, const ProcessScan& scan = {});
// The same for the processes whose real user id is `owner`. A process whose name settles the
// question costs one small read of "comm"; an ended process not yet reaped (a zombie) does not count.
[[nodiscard]] std::vector<int32_t> instancesOf(uid_t owner, const ProcessScan& scan = {});
// True when `name` equals the file name of the program's own executable.
[[nodiscard]] bool checkProcessName(std::string_view name, const ProcessScan& scan = {});

// The process's name made complete: the kernel keeps only 15 characters of it, so a longer
// name is taken from the first word of the command line when that begins with the short name.
[[nodiscard]] std::string processName(const std::string& procRoot, int32_t pid);
// Login name of the user running this process.
[[nodiscard]] Result<std::string> currentLogin();

}  // namespace global
