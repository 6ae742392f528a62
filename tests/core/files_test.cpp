#include "store/files.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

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

TEST_F(FilesTest, ExistingFolderIsLeftAsItIs) {
    std::filesystem::create_directories(machine.appFolder());
    ::chmod(machine.appFolder().c_str(), 0750);
    ASSERT_TRUE(folder.openFolder().ok());
    EXPECT_EQ(modeOf(machine.appFolder()), 0750U);
}

}  // namespace
