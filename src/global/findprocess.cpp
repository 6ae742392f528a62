#include "global/findprocess.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

namespace global {
namespace {

// Names the kernel may have cut: its limit is 15 characters.
constexpr size_t kShortNameLimit = 15;
constexpr std::streamsize kMaxProcFileBytes = 64 * 1024;

std::string readSmall(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string out(static_cast<size_t>(kMaxProcFileBytes), '\0');
    in.read(out.data(), kMaxProcFileBytes);
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

std::string baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string trimBlanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// A field of /proc/<pid>/status ("Name:", "Uid:"), without its key.
std::optional<std::string> statusField(const std::string& procRoot, int32_t pid, std::string_view key) {
    std::istringstream status(readSmall(procRoot + "/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
            return line.substr(key.size() + 1);
    return std::nullopt;
}

std::optional<std::string> loginOf(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* result = nullptr;
    while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1U << 20))
        buf.resize(buf.size() * 2);
    if (result == nullptr || result->pw_name == nullptr) return std::nullopt;
    return std::string(result->pw_name);
}

std::string ownExePath(const ProcessScan& scan) {
    if (!scan.ownExe.empty()) return scan.ownExe;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace

std::string processName(const std::string& procRoot, int32_t pid) {
    const std::string dir = procRoot + "/" + std::to_string(pid);
    std::string name = readSmall(dir + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    const std::string shortName = name;
    if (name.empty() || name.size() >= kShortNameLimit) {
        if (auto status = statusField(procRoot, pid, "Name")) name = trimBlanks(*status);
        if (name.size() >= kShortNameLimit) {
            const std::string cmdline = readSmall(dir + "/cmdline");
            const std::string first = baseName(cmdline.substr(0, cmdline.find('\0')));
            if (first.compare(0, shortName.size(), shortName) == 0) name = first;
        }
    }
    return name;
}

std::string processOwner(const std::string& procRoot, int32_t pid) {
    auto uids = statusField(procRoot, pid, "Uid");
    if (!uids) return {};
    // Real, effective, saved and file-system user ids; the owner is the real one.
    std::istringstream in(*uids);
    long long real = -1;
    if (!(in >> real) || real < 0) return {};
    return loginOf(static_cast<uid_t>(real)).value_or(std::string());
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

std::vector<int32_t> uniquePid(std::string_view login, const ProcessScan& scan) {
    const int32_t own = scan.ownPid != 0 ? scan.ownPid : static_cast<int32_t>(::getpid());
    ProcessScan resolved = scan;  // the own executable is looked up once, not per process
    resolved.ownExe = ownExePath(scan);
    if (resolved.ownExe.empty()) return {};
    std::vector<int32_t> pids;
    std::error_code ec;
    std::filesystem::directory_iterator it(scan.procRoot, ec);
    if (ec) return {};
    for (const auto& entry : it) {
        const std::string file = entry.path().filename().string();
        if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos || file.size() > 10) continue;
        const long long id = std::stoll(file);
        if (id > INT32_MAX) continue;
        const auto pid = static_cast<int32_t>(id);
        if (pid == own) continue;
        const std::string name = processName(scan.procRoot, pid);
        const std::string owner = processOwner(scan.procRoot, pid);
        if (name.empty() || owner.empty()) continue;
        if (checkProcessName(name, resolved) && owner == login) pids.push_back(pid);
    }
    return pids;
}

Duplicates FindDublicateProcess(const ProcessScan& scan) {
    auto login = currentLogin();
    if (!login) return {false, 0, login.error()};
    const auto pids = uniquePid(*login, scan);
    if (pids.empty()) return {};
    return {true, static_cast<int>(pids.size()), std::nullopt};
}

}  // namespace global
