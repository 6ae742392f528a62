#pragma once

#include <memory>
#include <mutex>
#include <optional>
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
    // "data.cfg" / "settings.cfg" opened for reading, or emptied (flushed to disk) and open for
    // writing when `truncate`; created 0600 when missing. Only a regular file (or a link to one) opens.
    [[nodiscard]] global::Result<UniqueFd> openFile(bool truncate) const;
    [[nodiscard]] global::Result<UniqueFd> openSettingsFile(bool truncate) const;

    // Whole content of "data.cfg" (created empty when missing).
    [[nodiscard]] global::Result<std::string> getData() const;
    // Replaces "data.cfg" atomically (see ReplaceFile); a link there is written through to its target.
    // Every save also takes every permission of the group and others away from the folder and the
    // file (a link's target): 0700 and 0600, or less where the owner took some away; when that
    // cannot be done the save fails.
    [[nodiscard]] global::MaybeError writeData(std::string_view text) const;

    // Sets the interface language from "settings.cfg"; resets a broken file to Russian.
    void LoadSettings() const;
    // Writes the current interface language, atomically like "data.cfg".
    [[nodiscard]] global::MaybeError SaveSettings() const;

private:
    [[nodiscard]] global::Result<UniqueFd> open(std::string_view name, bool truncate) const;
    [[nodiscard]] global::MaybeError replace(std::string_view name, std::string_view content) const;
    // Temporaries that a killed earlier run left beside either file in the program's own folder:
    // each may be a whole copy of the vault under an old PIN. Nothing beside a link's target.
    static void sweepStaleTemporaries(const std::string& folder);
    void resetSettings() const;

    std::string m_configHome;
    // The sweep runs once a session, at the first read of "data.cfg" or the first save,
    // whichever comes first (copies of this object share it).
    std::shared_ptr<std::once_flag> m_sweepOnce = std::make_shared<std::once_flag>();
};

// Replaces the file at `path` (not a link) with `content`: written to an unnamed file in the
// same folder (or, where the file system has none, to "<name>.tmp-XXXXXX"), flushed, linked in and
// renamed over it, and the folder flushed. The file keeps its permission bits; a new one gets
// 0600; with `mode`, the new file gets that one whatever the old had. Anything else than a file at
// `path` (a folder, a pipe, a device) is an error. On any error the old file is untouched and no
// temporary file remains.
[[nodiscard]] global::MaybeError ReplaceFile(const std::string& path, std::string_view content,
                                             bool allowUnnamedTemp = true, std::optional<mode_t> mode = std::nullopt);

// Encrypts the store under `pin` and replaces "data.cfg"; on any error the old file stays.
// The caller holds the store's lock.
[[nodiscard]] global::MaybeError SaveTickets(const Service& store, const AppFolder& folder, std::string_view pin,
                                             std::string_view salt);

}  // namespace store
