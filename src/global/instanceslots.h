#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace global {

// A slot of the one-instance rule held by this process: an advisory lock on an empty lock file
// in the user's runtime folder. The kernel drops it when the process ends, however it ends
// (SIGKILL included), so a stale file never blocks a start.
class InstanceSlot {
public:
    InstanceSlot() = default;
    explicit InstanceSlot(int fd) : m_fd(fd) {}
    ~InstanceSlot();
    InstanceSlot(InstanceSlot&& other) noexcept;
    InstanceSlot& operator=(InstanceSlot&& other) noexcept;
    InstanceSlot(const InstanceSlot&) = delete;
    InstanceSlot& operator=(const InstanceSlot&) = delete;

    [[nodiscard]] bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// What a start found in the slots.
struct SlotClaim {
    // Other instances: 0 ("running" was free and is now ours), 1 ("warning" was free and is now
    // ours), 2 (both are held; nothing was taken).
    int others = 0;
    InstanceSlot slot;
};

// Lock file of the "running" and the "warning" slot of an executable file name.
[[nodiscard]] std::string RunningLockName(std::string_view exeName);
[[nodiscard]] std::string WarningLockName(std::string_view exeName);

// Takes the first free slot for instances of `exeName`: "running", else "warning". The lock files
// live in `runtimeDir`, the user's runtime folder. Nothing when that folder cannot be trusted with
// them (missing, not a folder of ours with mode 0700, a lock file that is not a plain file of
// ours, or no advisory locks there): the caller then falls back to scanning the processes.
[[nodiscard]] std::optional<SlotClaim> ClaimInstanceSlot(const std::string& runtimeDir, std::string_view exeName);

}  // namespace global
