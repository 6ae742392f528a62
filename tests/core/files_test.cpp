#include "store/files.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include <grp.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace {

using testsupport::FakeMachine;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool isLink(const std::string& path) { return std::filesystem::is_symlink(path); }

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// Runs `check` where the permission bits hold: in a child that has given up root, which ignores
// them, after handing it the folder `tree`. The check's status, or 98 when the child cannot drop root.
int withPermissionsEnforced(const std::string& tree, const std::function<int()>& check) {
    if (::geteuid() != 0) return check();
    constexpr uid_t kNobody = 65534;
    if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return 97;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree))
        if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return 97;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(98);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::SetLanguage(i18n::Language::ru); }
    void TearDown() override { i18n::SetLanguage(i18n::Language::ru); }

    void plantSettings(std::string_view content) {
        ASSERT_TRUE(folder.openFolder().ok());
        WriteFile(machine.settingsFile(), content);
    }

    FakeMachine machine;
    store::AppFolder folder{machine.configHome};
};

TEST_F(FilesTest, FirstLoadCreatesFolderAndRussianSettings) {
    ASSERT_FALSE(FileExists(machine.configHome));
    i18n::SetLanguage(i18n::Language::en);
    folder.LoadSettings();
    EXPECT_EQ(i18n::Current(), i18n::Language::ru);
    EXPECT_EQ(ReadFile(machine.settingsFile()), R"({"language":"ru"})");
    EXPECT_EQ(modeOf(machine.appFolder()), 0700U);
    EXPECT_EQ(modeOf(machine.settingsFile()), 0600U);
}

TEST_F(FilesTest, SettingsCases) {
    struct Case {
        const char* content;
        i18n::Language before;
        i18n::Language after;
        const char* fileAfter;  // nullptr: unchanged
    };
    const Case cases[] = {
        {R"({"language":"en"})", i18n::Language::ru, i18n::Language::en, nullptr},
        {R"({"Language":"en"})", i18n::Language::ru, i18n::Language::en, nullptr},
        {R"({"LANGUAGE":"en","other":1})", i18n::Language::ru, i18n::Language::en, nullptr},
        {R"({"language":"ru"})", i18n::Language::en, i18n::Language::ru, nullptr},
        {R"({"language":"de"})", i18n::Language::en, i18n::Language::ru, nullptr},
        {R"({"language":"EN"})", i18n::Language::en, i18n::Language::ru, nullptr},
        {R"({"language":""})", i18n::Language::en, i18n::Language::en, nullptr},
        {R"({})", i18n::Language::en, i18n::Language::en, nullptr},
        {R"({"language":null})", i18n::Language::en, i18n::Language::en, nullptr},
        {"null", i18n::Language::en, i18n::Language::en, nullptr},
        {"", i18n::Language::en, i18n::Language::ru, R"({"language":"ru"})"},
        {"ru", i18n::Language::en, i18n::Language::ru, R"({"language":"ru"})"},
        {"[]", i18n::Language::en, i18n::Language::ru, R"({"language":"ru"})"},
        {"42", i18n::Language::en, i18n::Language::ru, R"({"language":"ru"})"},
        {R"({"language":1})", i18n::Language::en, i18n::Language::ru, R"({"language":"ru"})"},
        {R"({"language":"en"} trailing)", i18n::Language::en, i18n::Language::ru, R"({"language":"ru"})"},
    };
    for (const auto& c : cases) {
        plantSettings(c.content);
        i18n::SetLanguage(c.before);
        folder.LoadSettings();
        EXPECT_EQ(i18n::Current(), c.after) << c.content;
        EXPECT_EQ(ReadFile(machine.settingsFile()), c.fileAfter ? c.fileAfter : c.content) << c.content;
    }
}

TEST_F(FilesTest, SaveSettingsWritesCompactJson) {
    plantSettings(R"({"language":"ru","padding":"a long old content that must go"})");
    i18n::SetLanguage(i18n::Language::en);
    ASSERT_FALSE(folder.SaveSettings().has_value());
    EXPECT_EQ(ReadFile(machine.settingsFile()), R"({"language":"en"})");
}

TEST_F(FilesTest, UnusableConfigFolderKeepsRussianAndReportsErrors) {
    testsupport::TempDir dir;
    WriteFile(dir.file("blocker"), "a file where the folder should be");
    store::AppFolder broken(dir.file("blocker") + "/sub");
    i18n::SetLanguage(i18n::Language::ru);
    broken.LoadSettings();
    EXPECT_EQ(i18n::Current(), i18n::Language::ru);
    EXPECT_TRUE(broken.openFolder().ok());  // "not a directory" is not "missing": left alone
    EXPECT_FALSE(broken.getData().ok());
    EXPECT_TRUE(broken.SaveSettings().has_value());
    EXPECT_TRUE(broken.writeData("X").has_value());
}

// A configuration home that does not exist yet is made folder by folder, the program's own folder
// closed to others; a link on the way that leads nowhere is an error, not a hang or a success.
TEST_F(FilesTest, MissingFoldersOnTheWayAreMade) {
    testsupport::TempDir dir;
    store::AppFolder nested(dir.file("a") + "/b//c");
    auto made = nested.openFolder();
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a") + "/b/c"));
    EXPECT_EQ(modeOf(*made), 0700U);
    EXPECT_TRUE(nested.openFolder().ok());  // made once, then found

    ASSERT_EQ(::symlink(dir.file("nowhere/deeper").c_str(), dir.file("dangling").c_str()), 0);
    store::AppFolder broken(dir.file("dangling") + "/sub");
    auto failed = broken.openFolder();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message().rfind("mkdir " + dir.file("dangling"), 0), 0U) << failed.error().message();
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
}

TEST_F(FilesTest, UserConfigDirFromEnvironment) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const std::string savedHome = oldHome ? oldHome : "";

    ::setenv("XDG_CONFIG_HOME", "/x/conf", 1);
    EXPECT_EQ(*store::UserConfigDir(), "/x/conf");
    ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);
    EXPECT_FALSE(store::UserConfigDir().ok());
    ::setenv("XDG_CONFIG_HOME", "", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(*store::UserConfigDir(), "/home/u/.config");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_FALSE(store::UserConfigDir().ok());

    if (oldXdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(FilesTest, DataFileOpenings) {
    auto empty = folder.getData();
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");
    EXPECT_EQ(modeOf(machine.dataFile()), 0600U);

    ASSERT_FALSE(folder.writeData("ABCDEFGH").has_value());
    EXPECT_EQ(*folder.getData(), "ABCDEFGH");
    EXPECT_EQ(modeOf(machine.dataFile()), 0600U);

    // Truncating open empties the file even when nothing is written.
    {
        auto f = folder.openFile(true);
        ASSERT_TRUE(f.ok());
    }
    EXPECT_EQ(ReadFile(machine.dataFile()), "");

    // A removed folder comes back at the next access.
    std::filesystem::remove_all(machine.appFolder());
    ASSERT_FALSE(folder.writeData("XYZ").has_value());
    EXPECT_EQ(ReadFile(machine.dataFile()), "XYZ");
    // No temporary files are left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(machine.appFolder())) ++entries;
    EXPECT_EQ(entries, 1U);
}

// Files the user made read-only are still read (the program starts, the lock's PIN page opens),
// and a save replaces the file in the writable folder, keeping its permission bits.
TEST_F(FilesTest, ReadOnlyFilesAreReadAndReplaced) {
    ASSERT_TRUE(folder.openFolder().ok());
    WriteFile(machine.dataFile(), "VAULT");
    WriteFile(machine.settingsFile(), R"({"language":"en"})");
    ASSERT_EQ(::chmod(machine.dataFile().c_str(), 0400), 0);
    ASSERT_EQ(::chmod(machine.settingsFile().c_str(), 0400), 0);
    const int status = withPermissionsEnforced(machine.dir.path(), [this] {
        i18n::SetLanguage(i18n::Language::ru);
        auto read = folder.getData();
        if (!read.ok() || *read != "VAULT") return 1;
        folder.LoadSettings();
        if (i18n::Current() != i18n::Language::en) return 2;
        if (folder.writeData("NEW").has_value()) return 3;
        auto again = folder.getData();
        if (!again.ok() || *again != "NEW") return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(machine.dataFile()), "NEW");
    EXPECT_EQ(modeOf(machine.dataFile()), 0400U);  // the owner's choice stays
    EXPECT_EQ(ReadFile(machine.settingsFile()), R"({"language":"en"})");
}

// What stands in place of a file and is no file is an error at once: a pipe stalls no start-up
// (a hang ends the test through the alarm), a folder is never read.
TEST_F(FilesTest, WhatIsNoFileIsAnErrorNotAHang) {
    const std::vector<std::string> kinds = {"pipe", "folder"};
    ::alarm(60);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        std::filesystem::remove_all(machine.appFolder());
        ASSERT_TRUE(folder.openFolder().ok());
        for (const auto& path : {machine.dataFile(), machine.settingsFile()}) {
            if (kind == "pipe") {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else {
                ASSERT_TRUE(std::filesystem::create_directory(path));
            }
        }
        auto read = store::AppFolder(machine.configHome).getData();
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().message().find(machine.dataFile()), std::string::npos) << read.error().message();
        EXPECT_FALSE(folder.openFile(true).ok());
        i18n::SetLanguage(i18n::Language::en);
        folder.LoadSettings();  // cannot be read: the language stays
        EXPECT_EQ(i18n::Current(), i18n::Language::en);
    }
    ::alarm(0);
}

// A save never puts a file in place of what is no file: a pipe there, or a link to a pipe, a
// socket or a device elsewhere (a link to /dev/null would have replaced the device for everyone).
TEST_F(FilesTest, SavesLeaveWhatIsNoFileAsItIs) {
    struct Case {
        const char* name;
        bool linked;
        std::function<bool(const std::string&)> make;
        mode_t kind;
    };
    const std::vector<Case> cases = {
        {"pipe", false, [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
        {"link to a pipe", true, [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
        {"link to a socket", true,
         [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             if (p.size() >= sizeof addr.sun_path) return false;
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
             ::close(fd);
             return ok;
         },
         S_IFSOCK},
        // Making a device takes root; elsewhere the case has nothing to make and is left out.
        {"link to a device", true,
         [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; }, S_IFCHR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(machine.appFolder());
        ASSERT_TRUE(folder.openFolder().ok());
        testsupport::TempDir elsewhere;
        bool made = true;
        for (const auto& path : {machine.dataFile(), machine.settingsFile()}) {
            const std::string node = c.linked ? elsewhere.file(std::filesystem::path(path).filename().string()) : path;
            made = made && c.make(node);
            if (c.linked && made) {
                ASSERT_EQ(::symlink(node.c_str(), path.c_str()), 0);
            }
        }
        if (!made) continue;
        const auto before = entriesOf(elsewhere.path());
        auto saved = folder.writeData("NEW");
        ASSERT_TRUE(saved.has_value());
        EXPECT_NE(saved->message().find("not a regular file"), std::string::npos) << saved->message();
        EXPECT_TRUE(folder.SaveSettings().has_value());
        for (const auto& path : {machine.dataFile(), machine.settingsFile()}) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << path;
            EXPECT_EQ(isLink(path), c.linked) << path;
        }
        EXPECT_EQ(entriesOf(elsewhere.path()), before);
        EXPECT_EQ(entriesOf(machine.appFolder()), (std::set<std::string>{"data.cfg", "settings.cfg"}));
    }
}

TEST_F(FilesTest, ExistingFolderIsLeftAsItIs) {
    std::filesystem::create_directories(machine.appFolder());
    ::chmod(machine.appFolder().c_str(), 0750);
    ASSERT_TRUE(folder.openFolder().ok());
    EXPECT_EQ(modeOf(machine.appFolder()), 0750U);
}

TEST(ReplaceFileTest, BothWaysKeepModeAndLeaveNoTemporary) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        testsupport::TempDir dir;
        const std::string path = dir.file("vault");
        ASSERT_FALSE(store::ReplaceFile(path, "first", unnamed).has_value());
        EXPECT_EQ(ReadFile(path), "first");
        EXPECT_EQ(modeOf(path), 0600U);

        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_FALSE(store::ReplaceFile(path, std::string(100000, 'x'), unnamed).has_value());
        EXPECT_EQ(ReadFile(path), std::string(100000, 'x'));
        EXPECT_EQ(modeOf(path), 0640U);
        EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"vault"});

        // A folder that is not there: an error, nothing created.
        EXPECT_TRUE(store::ReplaceFile(dir.file("none/vault"), "x", unnamed).has_value());
        EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"vault"});
    }
}

// Every save takes the group's and others' permissions away from the folder and the saved file,
// whatever they had become (0700 and 0600); a link is written through and its target gets the
// mode, the link stays. The owner's own bits stay as the owner set them.
TEST_F(FilesTest, SavesEnforceOwnerOnlyModes) {
    struct Case {
        const char* name;
        bool settings;
    };
    for (const Case& c : {Case{"data.cfg", false}, Case{"settings.cfg", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.openFolder().ok());
        const std::string file = c.settings ? machine.settingsFile() : machine.dataFile();
        WriteFile(file, c.settings ? R"({"language":"ru"})" : "OLD");
        ASSERT_EQ(::chmod(machine.appFolder().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        ASSERT_FALSE((c.settings ? folder.SaveSettings() : folder.writeData("NEW")).has_value());
        EXPECT_EQ(modeOf(machine.appFolder()), 0700U);
        EXPECT_EQ(modeOf(file), 0600U);
    }
    ASSERT_EQ(::chmod(machine.dataFile().c_str(), 0444), 0);
    ASSERT_FALSE(folder.writeData("READ-ONLY").has_value());  // a rename needs no write access to the file
    EXPECT_EQ(modeOf(machine.dataFile()), 0400U);
    // The wipe's emptying is a save too.
    ASSERT_EQ(::chmod(machine.dataFile().c_str(), 0666), 0);
    { ASSERT_TRUE(folder.openFile(true).ok()); }
    EXPECT_EQ(modeOf(machine.dataFile()), 0600U);
}

// Links there are written through to their targets, which get the owner-only mode.
TEST_F(FilesTest, LinkedFilesAreWrittenThrough) {
    ASSERT_TRUE(folder.openFolder().ok());
    testsupport::TempDir elsewhere;
    const std::string vault = elsewhere.file("vault.cfg");
    const std::string prefs = elsewhere.file("prefs.json");
    WriteFile(vault, "OLD");
    WriteFile(prefs, R"({"language":"en"})");
    ASSERT_EQ(::chmod(vault.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(prefs.c_str(), 0604), 0);
    ASSERT_EQ(::symlink(vault.c_str(), machine.dataFile().c_str()), 0);
    ASSERT_EQ(::symlink(prefs.c_str(), machine.settingsFile().c_str()), 0);

    EXPECT_EQ(*folder.getData(), "OLD");
    ASSERT_FALSE(folder.writeData("NEW").has_value());
    folder.LoadSettings();
    EXPECT_EQ(i18n::Current(), i18n::Language::en);
    i18n::SetLanguage(i18n::Language::ru);
    ASSERT_FALSE(folder.SaveSettings().has_value());

    EXPECT_TRUE(isLink(machine.dataFile()));
    EXPECT_TRUE(isLink(machine.settingsFile()));
    EXPECT_EQ(ReadFile(vault), "NEW");
    EXPECT_EQ(ReadFile(prefs), R"({"language":"ru"})");
    EXPECT_EQ(modeOf(vault), 0600U);
    EXPECT_EQ(modeOf(prefs), 0600U);
    EXPECT_EQ(entriesOf(elsewhere.path()), (std::set<std::string>{"prefs.json", "vault.cfg"}));

    // The wipe empties the target and keeps the link.
    { ASSERT_TRUE(folder.openFile(true).ok()); }
    EXPECT_TRUE(isLink(machine.dataFile()));
    EXPECT_EQ(ReadFile(vault), "");
}

TEST_F(FilesTest, DanglingLinksAreErrorsAndCreateNothing) {
    ASSERT_TRUE(folder.openFolder().ok());
    testsupport::TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.file("vault.cfg").c_str(), machine.dataFile().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.file("prefs.json").c_str(), machine.settingsFile().c_str()), 0);

    i18n::SetLanguage(i18n::Language::en);
    folder.LoadSettings();  // cannot open: the language stays, nothing is written
    EXPECT_EQ(i18n::Current(), i18n::Language::en);
    auto read = folder.getData();
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().message().find("does not exist"), std::string::npos) << read.error().message();
    EXPECT_TRUE(folder.writeData("NEW").has_value());
    EXPECT_TRUE(folder.SaveSettings().has_value());
    EXPECT_FALSE(folder.openFile(true).ok());

    EXPECT_TRUE(entriesOf(elsewhere.path()).empty());
    EXPECT_EQ(entriesOf(machine.appFolder()), (std::set<std::string>{"data.cfg", "settings.cfg"}));
}

TEST_F(FilesTest, StaleTemporariesAreSweptAndNothingElse) {
    ASSERT_TRUE(folder.openFolder().ok());
    const std::string app = machine.appFolder();
    testsupport::TempDir elsewhere;
    WriteFile(elsewhere.file("vault.cfg"), "VAULT");
    ASSERT_EQ(::symlink(elsewhere.file("vault.cfg").c_str(), machine.dataFile().c_str()), 0);
    WriteFile(elsewhere.file("outside"), "not ours to remove");

    const std::vector<std::string> stale = {"data.cfg.tmp-a1B2c3", "settings.cfg.tmp-ZZZZZZ", "data.cfg.tmp-000000"};
    const std::vector<std::string> keptHere = {
        "data.cfg.backup",       // the user's own copies
        "data.cfg.before",       // likewise
        "settings.cfg.backup",   // likewise
        "data.cfg.tmp-a1B2c",    // too short
        "data.cfg.tmp-a1B2c3d",  // too long
        "data.cfg.tmp-a1-2c3",   // not the temporary alphabet
        "data.cfg.tmpXa1B2c3",   // not the marker
        "other.cfg.tmp-a1B2c3",  // another file's name
        "data.cfg.tmp-LINKED",   // a link: never followed nor removed
        "data.cfg.tmp-FOLDER",   // a folder
    };
    for (const auto& name : stale) WriteFile(app + "/" + name, "old copy");
    for (const auto& name : keptHere) {
        if (name == "data.cfg.tmp-LINKED") {
            ASSERT_EQ(::symlink(elsewhere.file("outside").c_str(), (app + "/" + name).c_str()), 0);
        } else if (name == "data.cfg.tmp-FOLDER") {
            std::filesystem::create_directory(app + "/" + name);
        } else {
            WriteFile(app + "/" + name, "user file");
        }
    }
    // Beside the link's target nothing goes, even a name that looks like one of ours: the folder
    // is the user's, and so are its files.
    WriteFile(elsewhere.file("vault.cfg.tmp-Notes1"), "the user's own notes");
    WriteFile(elsewhere.file("vault.cfg.backup"), "the user's copy");
    WriteFile(elsewhere.file("data.cfg.tmp-Qw3rTy"), "someone else's");

    ASSERT_FALSE(folder.writeData("NEW").has_value());

    std::set<std::string> expected(keptHere.begin(), keptHere.end());
    expected.insert("data.cfg");
    EXPECT_EQ(entriesOf(app), expected);
    EXPECT_EQ(entriesOf(elsewhere.path()), (std::set<std::string>{"data.cfg.tmp-Qw3rTy", "outside", "vault.cfg",
                                                                  "vault.cfg.backup", "vault.cfg.tmp-Notes1"}));
    EXPECT_EQ(ReadFile(elsewhere.file("vault.cfg.tmp-Notes1")), "the user's own notes");
    EXPECT_EQ(ReadFile(app + "/data.cfg.backup"), "user file");
    EXPECT_EQ(ReadFile(elsewhere.file("outside")), "not ours to remove");
    EXPECT_EQ(ReadFile(elsewhere.file("vault.cfg")), "NEW");

    // Once a session: a later save sweeps nothing (it cannot race a save of its own).
    WriteFile(app + "/data.cfg.tmp-later1", "x");
    ASSERT_FALSE(folder.writeData("NEWER").has_value());
    EXPECT_TRUE(FileExists(app + "/data.cfg.tmp-later1"));
    // The next session sweeps at its first read.
    ASSERT_TRUE(store::AppFolder(machine.configHome).getData().ok());
    EXPECT_FALSE(FileExists(app + "/data.cfg.tmp-later1"));
}

// A process killed at arbitrary moments while saving leaves one whole file, and no copy
// survives: with an unnamed temporary a kill almost never leaves a name behind, and what
// a kill leaves (always possible with a named temporary) the next session sweeps.
TEST_F(FilesTest, KilledSavesLeaveAWholeFileAndNoCopies) {
    const std::string a(300000, 'A');
    const std::string b(200000, 'B');
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        std::filesystem::remove_all(machine.appFolder());
        ASSERT_FALSE(folder.writeData(a).has_value());
        constexpr int kRounds = 40;
        std::set<std::string> names;
        for (int round = 0; round < kRounds; ++round) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (int i = 0;; ++i) (void)store::ReplaceFile(machine.dataFile(), i % 2 == 0 ? b : a, unnamed);
            }
            ::usleep(static_cast<useconds_t>(500 + (round * 977) % 4000));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);

            const std::string content = ReadFile(machine.dataFile());
            ASSERT_TRUE(content == a || content == b) << "round " << round << ": " << content.size() << " bytes";
            const auto now = entriesOf(machine.appFolder());
            names.insert(now.begin(), now.end());
        }
        if (unnamed) {
            EXPECT_LE(names.size() - 1, static_cast<size_t>(kRounds / 20));
        }
        // The next session's first read removes whatever a kill left.
        ASSERT_TRUE(store::AppFolder(machine.configHome).getData().ok());
        EXPECT_EQ(entriesOf(machine.appFolder()), std::set<std::string>{"data.cfg"});
    }
}

}  // namespace
