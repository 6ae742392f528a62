#pragma once

#include <string>
#include <string_view>

#include "store/crypto.h"

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, std::string_view content);
[[nodiscard]] std::string ReadFile(const std::string& path);
[[nodiscard]] bool FileExists(const std::string& path);

// A config folder and machine-id files of a pretend machine, all inside one TempDir.
struct FakeMachine {
    TempDir dir;
    std::string configHome = dir.file("config");
    store::MachineIDPaths machineID{dir.file("dbus-machine-id"), dir.file("etc-machine-id")};

    explicit FakeMachine(std::string_view id = "0123456789abcdef0123456789abcdef\n");
    [[nodiscard]] std::string appFolder() const { return configHome + "/corvane-2fa-desktop"; }
    [[nodiscard]] std::string dataFile() const { return appFolder() + "/data.cfg"; }
    [[nodiscard]] std::string settingsFile() const { return appFolder() + "/settings.cfg"; }
};

// Runs a shell command and returns its standard output; `status` gets the exit status.
[[nodiscard]] std::string RunCommand(const std::string& command, int* status = nullptr);

}  // namespace testsupport
