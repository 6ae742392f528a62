#include "store/files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "store/store.h"

namespace store {
namespace {

constexpr size_t kMaxDataBytes = 16U << 20;
constexpr size_t kMaxSettingsBytes = 64U << 10;
// What a save leaves of the modes: the owner's own bits (a folder or file the user made read-only
// stays so), nothing for the group and others.
constexpr mode_t kOwnerFolderBits = 0700;
constexpr mode_t kOwnerFileBits = 0600;

global::Error errnoError(std::string_view op, const std::string& path, int err) {
    return global::Error(std::string(op) + " " + path + ": " + std::generic_category().message(err));
}

constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempSuffixLen = 6;
// The marker keeps our names apart from the user's own copies: the sweep removes what matches,
// and "data.cfg.backup" is a name a user gives a copy of the vault.
constexpr std::string_view kTempMarker = ".tmp-";

// "<name>.tmp-XXXXXX", the names our temporary files take.
std::string tempName(std::string_view name) {
    unsigned char random[kTempSuffixLen] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<unsigned> counter{0};
        const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761U + counter.fetch_add(7919U);
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string out(name);
    out += kTempMarker;
    for (unsigned char c : random) out += kTempAlphabet[c % kTempAlphabet.size()];
    return out;
}

bool isTempNameOf(std::string_view entry, std::string_view name) {
    const size_t prefix = name.size() + kTempMarker.size();
    if (entry.size() != prefix + kTempSuffixLen || entry.substr(0, name.size()) != name ||
        entry.substr(name.size(), kTempMarker.size()) != kTempMarker)
        return false;
    for (char c : entry.substr(prefix))
        if (kTempAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file a save really writes: the path itself, or the target of a link there.
struct Resolved {
    std::string path;
    bool isLink = false;
};

global::Result<Resolved> resolveLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Resolved{path, false};
        return errnoError("stat", path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return Resolved{path, false};
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        if (errno == ENOENT) return global::Error(path + " is a link to a file that does not exist");
        return errnoError("resolve link", path, errno);
    }
    std::string out(real);
    std::free(real);
    return Resolved{std::move(out), true};
}

// Removes temporaries named after `name` that a killed save left in `folder`: only regular
// files of ours, matched exactly, and never through a link.
void sweepFolder(const std::string& folder, std::string_view name) {
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    DIR* dir = ::fdopendir(dirfd);
    if (dir == nullptr) {
        ::close(dirfd);
        return;
    }
    const uid_t me = ::geteuid();
    // One reader per DIR*: readdir is safe here.
    while (const dirent* e = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        if (!isTempNameOf(e->d_name, name)) continue;
        struct stat st {};
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_uid == me) ::unlinkat(dirfd, e->d_name, 0);
    }
    ::closedir(dir);
}

global::MaybeError writeAndSync(const UniqueFd& file, std::string_view content, mode_t mode, const std::string& what) {
    if (auto err = file.writeAll(content)) return err;
    if (::fchmod(file.get(), mode) != 0) return errnoError("chmod", what, errno);
    if (::fsync(file.get()) != 0) return errnoError("fsync", what, errno);
    return std::nullopt;
}

void syncFolder(int dirfd) { ::fsync(dirfd); }

// A named temporary beside the target, renamed over it; removed again on any failure.
global::MaybeError replaceThroughNamedTemp(int dirfd, const std::string& folder, const std::string& base,
                                           std::string_view content, mode_t mode) {
    std::string tmp;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        tmp = tempName(base);
        file = UniqueFd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0 && errno != EEXIST) break;
    }
    if (file.get() < 0) return errnoError("create temporary file in", folder, errno);
    auto fail = [&](global::Error e) {
        ::unlinkat(dirfd, tmp.c_str(), 0);
        return e;
    };
    if (auto err = writeAndSync(file, content, mode, folder + "/" + tmp)) return fail(*err);
    if (::close(file.release()) != 0) return fail(errnoError("close", folder + "/" + tmp, errno));
    if (::renameat(dirfd, tmp.c_str(), dirfd, base.c_str()) != 0)
        return fail(errnoError("rename", folder + "/" + base, errno));
    syncFolder(dirfd);
    return std::nullopt;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The "language" member of settings.cfg: nullopt when the text is not a settings object,
// an empty string when the language is missing, empty or null.
std::optional<std::string> decodeSettingsLanguage(const std::string& text) {
    nlohmann::ordered_json root;
    try {
        root = nlohmann::ordered_json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (root.is_null()) return std::string();
    if (!root.is_object()) return std::nullopt;
    std::string language;
    for (const auto& [key, value] : root.items()) {
        if (!equalFold(key, "language") || value.is_null()) continue;  // later members win
        if (!value.is_string()) return std::nullopt;
        language = value.get<std::string>();
    }
    return language;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

int UniqueFd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

global::Result<std::string> UniqueFd::readAll(size_t limit) const {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return global::Error(std::string("read: ") + std::generic_category().message(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > limit)
            return global::Error("read: file is larger than " + std::to_string(limit) + " bytes");
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

global::MaybeError UniqueFd::writeAll(std::string_view data) const {
    while (!data.empty()) {
        const ssize_t n = ::write(m_fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return global::Error(std::string("write: ") + std::generic_category().message(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
}

global::Result<std::string> UserConfigDir() {
    // Read on the GUI thread before any worker exists; nothing in the program sets variables.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
    if (xdg != nullptr && *xdg != '\0') {
        if (xdg[0] != '/') return global::Error("path in $XDG_CONFIG_HOME is relative");
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    if (home == nullptr || *home == '\0') return global::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return std::string(home) + "/.config";
}

namespace {

// The folder closed to others again, whatever it became since it was made (a restore, a copy, a
// careless chmod): the vault's key also depends on the machine id, which every local user can read.
global::MaybeError ownerOnlyFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errnoError("stat", folder, errno);
    const mode_t wanted = st.st_mode & kOwnerFolderBits;
    if ((st.st_mode & 07777) == wanted) return std::nullopt;
    if (::chmod(folder.c_str(), wanted) != 0) return errnoError("chmod", folder, errno);
    return std::nullopt;
}

// The mode a saved file gets: the old file's owner bits, nothing for others; 0600 for a new one.
mode_t ownerOnlyFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return kOwnerFileBits;
    return st.st_mode & kOwnerFileBits;
}

// mkdir -p: each missing folder on the way in turn; 0 or the errno of the step that failed. By
// hand rather than std::filesystem, whose code would be paged in for this alone at the first start.
int makeFolders(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string step = path.substr(0, end);
        if (!step.empty() && step.back() != '/' && ::mkdir(step.c_str(), 0777) != 0) {
            const int error = errno;
            struct stat st {};
            if (error != EEXIST) return error;
            if (::stat(step.c_str(), &st) != 0) return errno;
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        }
        if (end == std::string::npos) return 0;
    }
}

}  // namespace

global::Result<std::string> AppFolder::openFolder() const {
    std::string base = m_configHome;
    if (base.empty()) {
        auto dir = UserConfigDir();
        if (!dir) return dir.error();
        base = *dir;
    }
    const std::string path = base + "/" + std::string(kAppFolderName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        // Owner only: the vault's key also depends on the machine id, which every local user can read.
        if (const int error = makeFolders(path); error != 0)
            return global::Error("mkdir " + path + ": " + std::generic_category().message(error));
        if (::chmod(path.c_str(), 0700) != 0) return errnoError("chmod", path, errno);
    }
    return path;
}

global::Result<UniqueFd> AppFolder::open(std::string_view name, bool truncate) const {
    auto folder = openFolder();
    if (!folder) return folder.error();
    const std::string path = *folder + "/" + std::string(name);
    // A link is opened through to its target but never creates one: a dangling link is an error.
    auto resolved = resolveLink(path);
    if (!resolved) return resolved.error();
    // Reading needs no write access (saves replace the file), so a read-only file still opens.
    // Non-blocking, so that a pipe there cannot stall the opening; only a regular file is read.
    const int flags = (truncate ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : 0) |
                      (resolved->isLink ? 0 : O_CREAT);
    UniqueFd file(::open(resolved->path.c_str(), flags, 0600));
    if (file.get() < 0) return errnoError("open", path, errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return errnoError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return global::Error("open " + path + ": not a regular file");
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return errnoError("fcntl", path, errno);
    // Written to: owner only, like every save.
    if (truncate && (st.st_mode & 07777) != (st.st_mode & kOwnerFileBits) &&
        ::fchmod(file.get(), st.st_mode & kOwnerFileBits) != 0)
        return errnoError("chmod", path, errno);
    // Emptied on disk before anyone is told so: a crash must not bring the old content back.
    if (truncate && ::fsync(file.get()) != 0) return errnoError("fsync", path, errno);
    return file;
}

global::Result<UniqueFd> AppFolder::openFile(bool truncate) const { return open(kDataFileName, truncate); }

global::Result<UniqueFd> AppFolder::openSettingsFile(bool truncate) const { return open(kSettingsFileName, truncate); }

global::Result<std::string> AppFolder::getData() const {
    if (auto folder = openFolder()) std::call_once(*m_sweepOnce, [&] { sweepStaleTemporaries(*folder); });
    auto file = openFile(false);
    if (!file) return file.error();
    return file->readAll(kMaxDataBytes);
}

global::MaybeError ReplaceFile(const std::string& path, std::string_view content, bool allowUnnamedTemp,
                               std::optional<mode_t> forced) {
    const auto [folder, base] = splitPath(path);
    mode_t mode = forced.value_or(0600);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Only a file is replaced: a rename over a pipe or a device (a link to /dev/null) would put
        // the vault where no reader looks and take the node away from everyone else.
        if (!S_ISREG(st.st_mode)) return global::Error("replace " + path + ": not a regular file");
        if (!forced) mode = st.st_mode & 07777;
    } else if (errno != ENOENT)
        return errnoError("stat", path, errno);
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return errnoError("open", folder, errno);

    // An unnamed file has no name a kill could leave behind; it gets one only for the instant
    // between linking it in and the rename.
    UniqueFd file(allowUnnamedTemp ? ::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1);
    if (file.get() < 0) return replaceThroughNamedTemp(dir.get(), folder, base, content, mode);
    if (auto err = writeAndSync(file, content, mode, path)) return err;
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    if (::linkat(AT_FDCWD, self.c_str(), dir.get(), base.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        syncFolder(dir.get());
        return std::nullopt;
    }
    if (errno != EEXIST) return replaceThroughNamedTemp(dir.get(), folder, base, content, mode);  // no /proc
    std::string tmp;
    int linked = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = tempName(base);
        linked = ::linkat(AT_FDCWD, self.c_str(), dir.get(), tmp.c_str(), AT_SYMLINK_FOLLOW);
        if (linked == 0 || errno != EEXIST) break;
    }
    if (linked != 0) return errnoError("link temporary file in", folder, errno);
    if (::renameat(dir.get(), tmp.c_str(), dir.get(), base.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return errnoError("rename", path, err);
    }
    syncFolder(dir.get());
    return std::nullopt;
}

void AppFolder::sweepStaleTemporaries(const std::string& folder) {
    // Only our own folder: beside a link's target the user keeps files of their own, and a name
    // that looks like one of our temporaries there may well be theirs.
    for (const auto name : {kDataFileName, kSettingsFileName}) sweepFolder(folder, name);
}

global::MaybeError AppFolder::replace(std::string_view name, std::string_view content) const {
    auto folder = openFolder();
    if (!folder) return folder.error();
    if (auto err = ownerOnlyFolder(*folder)) return err;
    std::call_once(*m_sweepOnce, [&] { sweepStaleTemporaries(*folder); });
    const std::string path = *folder + "/" + std::string(name);
    auto target = resolveLink(path);
    if (!target) return target.error();
    // The file is made 0600 before it is linked in: the new content is never readable by others.
    return ReplaceFile(target->path, content, true, ownerOnlyFile(target->path));
}

global::MaybeError AppFolder::writeData(std::string_view text) const { return replace(kDataFileName, text); }

void AppFolder::resetSettings() const {
    i18n::SetLanguage(i18n::Language::ru);
    (void)SaveSettings();
}

void AppFolder::LoadSettings() const {
    auto file = openSettingsFile(false);
    if (!file) return;
    auto content = file->readAll(kMaxSettingsBytes);
    if (!content || content->empty()) {
        resetSettings();
        return;
    }
    auto language = decodeSettingsLanguage(*content);
    if (!language) {
        resetSettings();
        return;
    }
    if (!language->empty()) i18n::SetLanguage(i18n::StringToLanguage(*language));
}

global::MaybeError AppFolder::SaveSettings() const {
    std::string json = R"({"language":)";
    json += "\"" + std::string(i18n::LanguageCode(i18n::Current())) + "\"}";
    return replace(kSettingsFileName, json);
}

global::MaybeError SaveTickets(const Service& store, const AppFolder& folder, std::string_view pin,
                               std::string_view salt) {
    auto text = store.EncryptData(pin, salt);
    if (!text) return text.error();
    return folder.writeData(*text);
}

}  // namespace store
