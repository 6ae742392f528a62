#include "global/instanceslots.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace global {
namespace {

// An open file descriptor, closed when it goes out of scope unless handed on.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

enum class Lock { taken, busy, unusable };

// Opens (creating it empty, 0600) the lock file `name` in the folder and tries its lock without
// waiting. The file is never followed through a link, never written, and must be a plain file of
// ours: a fifo or device in its place would block or act on the open.
Lock tryLock(int dirFd, const std::string& name, int& held) {
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Lock::unusable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Lock::unusable;
    int rc = 0;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EWOULDBLOCK ? Lock::busy : Lock::unusable;
    held = fd.release();
    return Lock::taken;
}

}  // namespace

InstanceSlot::~InstanceSlot() {
    if (m_fd >= 0) ::close(m_fd);
}

InstanceSlot::InstanceSlot(InstanceSlot&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InstanceSlot& InstanceSlot::operator=(InstanceSlot&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::string RunningLockName(std::string_view exeName) { return std::string(exeName) + ".running.lock"; }
std::string WarningLockName(std::string_view exeName) { return std::string(exeName) + ".warning.lock"; }

std::optional<SlotClaim> ClaimInstanceSlot(const std::string& runtimeDir, std::string_view exeName) {
    if (runtimeDir.empty() || runtimeDir.front() != '/' || exeName.empty()) return std::nullopt;
    // The folder is checked through the descriptor the lock files are opened in, so it cannot be
    // swapped between the check and the use. Only its owner may create or remove files in it.
    const Fd dir(::open(runtimeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700)
        return std::nullopt;
    int others = 0;
    for (const std::string& name : {RunningLockName(exeName), WarningLockName(exeName)}) {
        int held = -1;
        switch (tryLock(dir.get(), name, held)) {
            case Lock::taken:
                return SlotClaim{others, InstanceSlot(held)};
            case Lock::busy:
                ++others;
                break;
            case Lock::unusable:
                return std::nullopt;
        }
    }
    return SlotClaim{others, InstanceSlot()};
}

}  // namespace global
