#include "global/findprocess.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace global {
namespace {

// Names the kernel may have cut: its limit is 15 characters.
constexpr size_t kShortNameLimit = 15;
// "comm" holds at most 16 bytes; "Name", "State" and "Uid" come in the first lines of
// "status"; a command line's first word is a path.
constexpr size_t kCommBytes = 64;
constexpr size_t kStatusBytes = 4096;
constexpr size_t kCmdlineBytes = PATH_MAX + 1;

// An open file descriptor, closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One read of at most `cap` bytes of `<pid>/<file>` below the process folder; what was read.
template <size_t N>
std::string_view readSmall(int procFd, const char* pid, const char* file, char (&buf)[N]) {
    char rel[NAME_MAX + 16];
    std::snprintf(rel, sizeof rel, "%s/%s", pid, file);
    Fd fd(::openat(procFd, rel, O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return {};
    ssize_t n = 0;
    do {
        n = ::read(fd.fd, buf, N);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string_view(buf, static_cast<size_t>(n)) : std::string_view();
}

std::string_view baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view trimBlanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A field of "status" ("Name", "Uid", "State"), without its key.
std::optional<std::string_view> statusField(std::string_view status, std::string_view key) {
    while (!status.empty()) {
        const size_t end = status.find('\n');
        const std::string_view line = status.substr(0, end);
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
            return line.substr(key.size() + 1);
        if (end == std::string_view::npos) break;
        status.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// What one process tells us; "status" and "cmdline" are read only when needed, once.
class ProcessFiles {
public:
    ProcessFiles(int procFd, const char* pid) : m_procFd(procFd), m_pid(pid) {}

    // Moves on to another process, keeping the buffers.
    void reset(const char* pid) {
        m_pid = pid;
        m_status = {};
        m_statusRead = false;
    }

    std::string_view comm() {
        std::string_view c = readSmall(m_procFd, m_pid, "comm", m_comm);
        if (!c.empty() && c.back() == '\n') c.remove_suffix(1);
        return c;
    }
    std::string_view status() {
        if (!m_statusRead) {
            m_status = readSmall(m_procFd, m_pid, "status", m_statusBuf);
            m_statusRead = true;
        }
        return m_status;
    }
    // The file name of the command line's first word.
    std::string_view commandName() {
        const std::string_view cmdline = readSmall(m_procFd, m_pid, "cmdline", m_cmdline);
        return baseName(cmdline.substr(0, cmdline.find('\0')));
    }

    // The complete name: "comm", else the status name when the short name is empty or may be
    // cut, else the command's file name when it begins with the short name.
    std::string_view completeName(std::string_view shortName) {
        if (!shortName.empty() && shortName.size() < kShortNameLimit) return shortName;
        std::string_view name = shortName;
        if (auto field = statusField(status(), "Name")) name = trimBlanks(*field);
        if (name.size() >= kShortNameLimit) {
            const std::string_view first = commandName();
            if (first.compare(0, shortName.size(), shortName) == 0) name = first;
        }
        return name;
    }

private:
    int m_procFd;
    const char* m_pid;
    char m_comm[kCommBytes];
    char m_statusBuf[kStatusBytes];
    char m_cmdline[kCmdlineBytes];
    std::string_view m_status;
    bool m_statusRead = false;
};

// The real user id from a "Uid:" field (real, effective, saved, file system).
std::optional<uid_t> realUid(std::string_view uids) {
    uids = trimBlanks(uids);
    unsigned long long v = 0;
    size_t i = 0;
    for (; i < uids.size() && uids[i] >= '0' && uids[i] <= '9'; ++i) {
        v = v * 10 + static_cast<unsigned>(uids[i] - '0');
        if (v > UINT_MAX) return std::nullopt;
    }
    if (i == 0) return std::nullopt;
    return static_cast<uid_t>(v);
}

bool isZombie(std::string_view status) {
    auto state = statusField(status, "State");
    return state && trimBlanks(*state).substr(0, 1) == "Z";
}

std::optional<std::string> loginOf(uid_t uid) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* result = nullptr;
    while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1U << 20))
        buf.resize(buf.size() * 2);
    if (result == nullptr || result->pw_name == nullptr) return std::nullopt;
    return std::string(result->pw_name);
}

std::optional<uid_t> uidOf(std::string_view login) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
    const std::string name(login);
    passwd pw{};
    passwd* result = nullptr;
    while (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1U << 20))
        buf.resize(buf.size() * 2);
    if (result == nullptr) return std::nullopt;
    return result->pw_uid;
}

std::string ownExePath(const ProcessScan& scan) {
    if (!scan.ownExe.empty()) return scan.ownExe;
    // readlink(2) itself: std::filesystem would page in its own code for this one call of every start.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        if (path.size() >= (size_t{1} << 20)) return {};
        path.resize(path.size() * 2);
    }
}

bool isPid(const char* s) {
    size_t n = 0;
    for (; s[n] != '\0'; ++n)
        if (s[n] < '0' || s[n] > '9' || n >= 10) return false;
    return n > 0;
}

}  // namespace

std::string processName(const std::string& procRoot, int32_t pid) {
    Fd procFd(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (procFd.fd < 0) return {};
    const std::string id = std::to_string(pid);
    auto files = std::make_unique<ProcessFiles>(procFd.fd, id.c_str());
    return std::string(files->completeName(files->comm()));
}

Result<std::string> currentLogin() {
    const uid_t uid = ::getuid();
    if (auto name = loginOf(uid)) return *name;
    return Error("user: unknown userid " + std::to_string(uid));
}

bool checkProcessName(std::string_view name, const ProcessScan& scan) {
    const std::string exe = ownExePath(scan);
    if (exe.empty()) return false;
    return name == baseName(exe);
}

std::vector<int32_t> instancesOf(uid_t owner, const ProcessScan& scan) {
    const int32_t own = scan.ownPid != 0 ? scan.ownPid : static_cast<int32_t>(::getpid());
    const std::string exe = ownExePath(scan);
    const std::string_view target = baseName(exe);
    if (target.empty()) return {};
    DIR* dir = ::opendir(scan.procRoot.c_str());
    if (dir == nullptr) return {};
    const int procFd = ::dirfd(dir);
    auto files = std::make_unique<ProcessFiles>(procFd, "");  // buffers reused for every process
    std::vector<int32_t> pids;
    // One reader per DIR*: readdir is safe here.
    while (const dirent* e = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        if (!isPid(e->d_name)) continue;
        const long long id = std::strtoll(e->d_name, nullptr, 10);
        if (id > INT32_MAX || static_cast<int32_t>(id) == own) continue;
        files->reset(e->d_name);
        const std::string_view shortName = files->comm();
        // A name that is whole and differs, or that the program's name cannot continue, is
        // settled by "comm" alone.
        if (!shortName.empty() && shortName.size() < kShortNameLimit) {
            if (shortName != target) continue;
        } else if (!shortName.empty()) {
            const std::string_view stem = trimBlanks(shortName);
            if (target.compare(0, stem.size(), stem) != 0) continue;
        }
        if (files->completeName(shortName) != target) continue;
        const std::string_view status = files->status();
        auto uids = statusField(status, "Uid");
        const auto uid = uids ? realUid(*uids) : std::nullopt;
        // A zombie is an instance that has ended; its parent has only not reaped it yet.
        if (!uid || *uid != owner || isZombie(status)) continue;
        pids.push_back(static_cast<int32_t>(id));
    }
    ::closedir(dir);
    return pids;
}

std::vector<int32_t> uniquePid(std::string_view login, const ProcessScan& scan) {
    const auto uid = uidOf(login);
    if (!uid) return {};
    return instancesOf(*uid, scan);
}

OtherInstances FindOtherInstances(const InstanceCheck& check) {
    OtherInstances result;
    std::string runtimeDir;
    if (check.runtimeDir) {
        runtimeDir = *check.runtimeDir;
    } else {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read at start-up, before any other thread runs
        const char* env = std::getenv("XDG_RUNTIME_DIR");
        if (env != nullptr) runtimeDir = env;
    }
    if (auto claim = ClaimInstanceSlot(runtimeDir, baseName(ownExePath(check.scan)))) {
        result.count = claim->others;
        result.slot = std::move(claim->slot);
    } else {
        result.count = static_cast<int>(instancesOf(::getuid(), check.scan).size());
        result.scanned = true;
    }
    result.found = result.count > 0;
    return result;
}

}  // namespace global
