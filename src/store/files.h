#pragma once

#include <string>
#include <string_view>

#include "global/error.h"

namespace store {

class Service;

inline constexpr std::string_view kAppFolderName = "corvane-2fa-desktop";
inline constexpr std::string_view kDataFileName = "data.cfg";
inline constexpr std::string_view kSettingsFileName = "settings.cfg";

// An open file descriptor, closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    [[nodiscard]] int get() const { return m_fd; }
    int release();

    // Reads the rest of the file; fails beyond `limit` bytes.
    [[nodiscard]] global::Result<std::string> readAll(size_t limit) const;
    [[nodiscard]] global::MaybeError writeAll(std::string_view data) const;

private:
    int m_fd = -1;
};

// The user's configuration folder: XDG_CONFIG_HOME when set (absolute), else $HOME/.config.
[[nodiscard]] global::Result<std::string> UserConfigDir();

// The program's folder and its two files. The folder is looked up again at every
// access, so one removed while the program runs is created anew.
class AppFolder {
public:
    // Empty `configHome`: the user's configuration folder from the environment.
    explicit AppFolder(std::string configHome = {}) : m_configHome(std::move(configHome)) {}

    // The folder's path; created (0700, with parents) when it does not exist.
    [[nodiscard]] global::Result<std::string> openFolder() const;
    // "data.cfg" / "settings.cfg" opened for reading and writing; created 0600 when missing.
    [[nodiscard]] global::Result<UniqueFd> openFile(bool truncate) const;
    [[nodiscard]] global::Result<UniqueFd> openSettingsFile(bool truncate) const;

    // Whole content of "data.cfg" (created empty when missing).
    [[nodiscard]] global::Result<std::string> getData() const;
    // Replaces "data.cfg" atomically: a temporary file in the folder, flushed, then renamed over it.
    [[nodiscard]] global::MaybeError writeData(std::string_view text) const;

    // Sets the interface language from "settings.cfg"; resets a broken file to Russian.
    void LoadSettings() const;
    // Writes the current interface language.
    [[nodiscard]] global::MaybeError SaveSettings() const;

private:
    [[nodiscard]] global::Result<UniqueFd> open(std::string_view name, bool truncate) const;
    void resetSettings() const;

    std::string m_configHome;
};

// Encrypts the store under `pin` and replaces "data.cfg"; on any error the old file stays.
// The caller holds the store's lock.
[[nodiscard]] global::MaybeError SaveTickets(const Service& store, const AppFolder& folder, std::string_view pin,
                                             std::string_view salt);

}  // namespace store
