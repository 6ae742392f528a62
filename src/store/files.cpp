#include "store/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "store/store.h"

namespace store {
namespace {

constexpr size_t kMaxDataBytes = 16U << 20;
constexpr size_t kMaxSettingsBytes = 64U << 10;

global::Error errnoError(std::string_view op, const std::string& path, int err) {
    return global::Error(std::string(op) + " " + path + ": " + std::strerror(err));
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
            return global::Error(std::string("read: ") + std::strerror(errno));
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
            return global::Error(std::string("write: ") + std::strerror(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
}

global::Result<std::string> UserConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0') {
        if (xdg[0] != '/') return global::Error("path in $XDG_CONFIG_HOME is relative");
        return std::string(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return global::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return std::string(home) + "/.config";
}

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
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return global::Error("mkdir " + path + ": " + ec.message());
        if (::chmod(path.c_str(), 0700) != 0) return errnoError("chmod", path, errno);
    }
    return path;
}

global::Result<UniqueFd> AppFolder::open(std::string_view name, bool truncate) const {
    auto folder = openFolder();
    if (!folder) return folder.error();
    const std::string path = *folder + "/" + std::string(name);
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return errnoError("open", path, errno);
    return UniqueFd(fd);
}

global::Result<UniqueFd> AppFolder::openFile(bool truncate) const { return open(kDataFileName, truncate); }

global::Result<UniqueFd> AppFolder::openSettingsFile(bool truncate) const { return open(kSettingsFileName, truncate); }

global::Result<std::string> AppFolder::getData() const {
    auto file = openFile(false);
    if (!file) return file.error();
    return file->readAll(kMaxDataBytes);
}

global::MaybeError AppFolder::writeData(std::string_view text) const {
    auto folder = openFolder();
    if (!folder) return folder.error();
    const std::string target = *folder + "/" + std::string(kDataFileName);
    std::string tmpl = target + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return errnoError("create temporary file in", *folder, errno);
    UniqueFd file(fd);
    auto fail = [&](global::Error e) {
        ::unlink(tmpl.c_str());
        return e;
    };
    if (auto err = file.writeAll(text)) return fail(*err);
    if (::fsync(file.get()) != 0) return fail(errnoError("fsync", tmpl, errno));
    if (::close(file.release()) != 0) return fail(errnoError("close", tmpl, errno));
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail(errnoError("rename", target, errno));
    // Make the rename itself durable.
    const int dirfd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return std::nullopt;
}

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
    auto file = openSettingsFile(true);
    if (!file) return file.error();
    std::string json = R"({"language":)";
    json += "\"" + std::string(i18n::LanguageCode(i18n::Current())) + "\"}";
    if (auto err = file->writeAll(json)) return err;
    if (::close(file->release()) != 0) return global::Error(std::string("close: ") + std::strerror(errno));
    return std::nullopt;
}

global::MaybeError SaveTickets(const Service& store, const AppFolder& folder, std::string_view pin,
                               std::string_view salt) {
    auto text = store.EncryptData(pin, salt);
    if (!text) return text.error();
    return folder.writeData(*text);
}

}  // namespace store
