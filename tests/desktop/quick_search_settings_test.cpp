#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quick_search/settings.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

// Each test gets a fresh folder and its own MIREL_HOME/HOME, restored afterwards.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mirel-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        save_env("MIREL_HOME", saved_mirel_home_);
        save_env("HOME", saved_home_);
        ASSERT_EQ(setenv("MIREL_HOME", root_.c_str(), 1), 0);
        cwd_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(cwd_);
        restore_env("MIREL_HOME", saved_mirel_home_);
        restore_env("HOME", saved_home_);
        fs::remove_all(root_);
    }
    static void save_env(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) slot = value;
    }
    static void restore_env(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            setenv(name, slot->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    fs::path root_;
    fs::path cwd_;
    std::optional<std::string> saved_mirel_home_;
    std::optional<std::string> saved_home_;
};

TEST(ParseQuickSearchSetting, LoadRules) {
    const struct {
        std::string_view text;
        bool on;
        std::string_view keys;
    } cases[] = {
        {"", false, "Shift+Super+Space"},
        {"on Shift+Super+Space\n", true, "Shift+Super+Space"},
        {"off Control+KeyA\n", false, "Control+KeyA"},
        {"on Super+Space\n", true, "Super+Space"},
        {"ON Shift+Super+Space\n", false, "Shift+Super+Space"},
        {"\xef\xbb\xbfon Control+Alt+KeyK\n", false, "Shift+Super+Space"},
        {"on\n", false, "Shift+Super+Space"},
        {"on   \n", false, "Shift+Super+Space"},
        {"on\tControl+Alt+KeyK\n", false, "Shift+Super+Space"},
        {"  on   Control+Alt+KeyK  \r\n", true, "Control+Alt+KeyK"},
        {"\u3000off Control + Alt + K\u00a0\n", false, "Control + Alt + K"},
        {"on Control+Alt+KeyK\r\n", true, "Control+Alt+KeyK"},
        {"on Control+Alt+KeyK\r", true, "Control+Alt+KeyK"},  // trimmed as white space
        {"on Control+Alt+KeyK", true, "Control+Alt+KeyK"},
        {"on Control+Alt+KeyK\noff Alt+F5\n", true, "Control+Alt+KeyK"},
        {"\non Control+Alt+KeyK\n", false, "Shift+Super+Space"},
        {"on Control+Alt+KeyK\n\xff\n", false, "Shift+Super+Space"},  // not UTF-8 anywhere
        {"onn Control+Alt+KeyK\n", false, "Shift+Super+Space"},
        {"on\xc2\xa0"
         "Control+Alt+KeyK\n",
         false, "Shift+Super+Space"},  // no-break space
        {"off x y\n", false, "x y"},
    };
    for (const auto& c : cases) {
        QuickSearchSetting setting = parse_quick_search_setting(c.text);
        EXPECT_EQ(setting.on, c.on) << c.text;
        EXPECT_EQ(setting.keys, c.keys) << c.text;
    }
}

TEST_F(SettingsFile, PathRules) {
    EXPECT_EQ(quick_search_settings_path(), root_.string() + "/quick-search");
    setenv("MIREL_HOME", "/some/folder/", 1);
    EXPECT_EQ(quick_search_settings_path(), "/some/folder/quick-search");
    setenv("MIREL_HOME", " spaced ", 1);
    EXPECT_EQ(quick_search_settings_path(), " spaced /quick-search");
    setenv("MIREL_HOME", "", 1);
    EXPECT_EQ(quick_search_settings_path(), "quick-search");
    unsetenv("MIREL_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(quick_search_settings_path(),
              "/home/u/Library/Application Support/Mirel/quick-search");
    setenv("HOME", "/", 1);
    EXPECT_EQ(quick_search_settings_path(), "/Library/Application Support/Mirel/quick-search");
    setenv("HOME", "", 1);
    EXPECT_EQ(quick_search_settings_path(), "Library/Application Support/Mirel/quick-search");
    unsetenv("HOME");
    EXPECT_EQ(quick_search_settings_path(), "Library/Application Support/Mirel/quick-search");
}

TEST_F(SettingsFile, LoadReadsTheFileAndNeverWrites) {
    EXPECT_EQ(load_quick_search_setting().keys, "Shift+Super+Space");
    EXPECT_FALSE(fs::exists(root_ / "quick-search"));
    write_file(root_ / "quick-search", "on Control+Alt+KeyK\n");
    QuickSearchSetting setting = load_quick_search_setting();
    EXPECT_TRUE(setting.on);
    EXPECT_EQ(setting.keys, "Control+Alt+KeyK");
    // A folder in the file's place, or an unreadable file, counts as empty text.
    fs::remove(root_ / "quick-search");
    fs::create_directory(root_ / "quick-search");
    EXPECT_FALSE(load_quick_search_setting().on);
}

TEST_F(SettingsFile, SaveWritesTheLineByteForByte) {
    setenv("MIREL_HOME", (root_ / "a" / "b" / "c").c_str(), 1);
    ::umask(022);
    EXPECT_EQ(save_quick_search_setting(true, " Shift + Super+Space\u017f"), std::nullopt);
    const fs::path file = root_ / "a" / "b" / "c" / "quick-search";
    EXPECT_EQ(read_file(file), "on  Shift + Super+Space\u017f\n");
    EXPECT_FALSE(fs::exists(root_ / "a" / "b" / "c" / "quick-search.next"));
    struct stat info {};
    ASSERT_EQ(stat((root_ / "a" / "b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(save_quick_search_setting(false, "Shift+Super+Space"), std::nullopt);
    EXPECT_EQ(read_file(file), "off Shift+Super+Space\n");
    QuickSearchSetting loaded = load_quick_search_setting();
    EXPECT_FALSE(loaded.on);
    EXPECT_EQ(loaded.keys, "Shift+Super+Space");
}

TEST_F(SettingsFile, SaveWithEmptyHomeWritesIntoTheCurrentFolder) {
    fs::current_path(root_);
    setenv("MIREL_HOME", "", 1);
    EXPECT_EQ(save_quick_search_setting(true, "Control+Alt+KeyK"), std::nullopt);
    EXPECT_EQ(read_file(root_ / "quick-search"), "on Control+Alt+KeyK\n");
}

TEST_F(SettingsFile, SaveReplacesAStaleTemporaryFile) {
    write_file(root_ / "quick-search.next", std::string(1000, 'x'));
    EXPECT_EQ(save_quick_search_setting(true, "Control+Alt+KeyK"), std::nullopt);
    EXPECT_EQ(read_file(root_ / "quick-search"), "on Control+Alt+KeyK\n");
}

TEST_F(SettingsFile, SaveFailures) {
    const std::optional<std::string> message = std::string("Mirel couldn't save this setting.");
    // The folder cannot be created: a regular file stands where a folder must go (root or not).
    write_file(root_ / "plain", "x");
    setenv("MIREL_HOME", (root_ / "plain" / "sub").c_str(), 1);
    EXPECT_EQ(save_quick_search_setting(true, "Control+Alt+KeyK"), message);

    // The file's name is taken by a folder: the rename fails and the temporary file stays.
    setenv("MIREL_HOME", root_.c_str(), 1);
    fs::create_directory(root_ / "quick-search");
    EXPECT_EQ(save_quick_search_setting(true, "Control+Alt+KeyK"), message);
    EXPECT_EQ(read_file(root_ / "quick-search.next"), "on Control+Alt+KeyK\n");
    fs::remove(root_ / "quick-search");

    // The write fails: the file size limit stops it after the first byte.
    fs::remove(root_ / "quick-search.next");
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const struct rlimit one_byte = {1, previous.rlim_max};
    ASSERT_NE(signal(SIGXFSZ, SIG_IGN), SIG_ERR);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &one_byte), 0);
    const std::optional<std::string> failed = save_quick_search_setting(false, "Control+Alt+KeyK");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(failed, message);
    EXPECT_FALSE(fs::exists(root_ / "quick-search"));
}

TEST_F(SettingsFile, LoadReadsOnlyASmallRegularFile) {
    const fs::path file = root_ / "quick-search";
    const std::string line = "on Control+Alt+KeyK\n";
    auto expect_default = [](const char* what) {
        const QuickSearchSetting setting = load_quick_search_setting();
        EXPECT_FALSE(setting.on) << what;
        EXPECT_EQ(setting.keys, "Shift+Super+Space") << what;
    };
    // A FIFO without a writer: opening it does not wait for one.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    expect_default("a FIFO");
    fs::remove(file);
    // Links to devices, one of them endless.
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        fs::create_symlink(device, file);
        expect_default(device);
        fs::remove(file);
    }
    // 1 KiB at most: a valid line padded to exactly that reads, one byte more does not, and
    // neither does a huge (sparse) file.
    write_file(file, line + std::string(1024 - line.size(), ' '));
    EXPECT_TRUE(load_quick_search_setting().on);
    write_file(file, line + std::string(1025 - line.size(), ' '));
    expect_default("1025 bytes");
    ASSERT_EQ(truncate(file.c_str(), off_t{1} << 32), 0);
    expect_default("4 GiB");
    // A link to a small regular file is followed.
    write_file(root_ / "elsewhere", line);
    fs::remove(file);
    fs::create_symlink(root_ / "elsewhere", file);
    EXPECT_TRUE(load_quick_search_setting().on);
}

TEST_F(SettingsFile, SaveWritesOnlyWhatTheLoadReadsBack) {
    // An Off save writes back the keys text loaded from a hand-edited line, with one letter
    // more in its word and a line feed that the line may have lacked.
    const fs::path file = root_ / "quick-search";
    const std::optional<std::string> failed = std::string("Mirel couldn't save this setting.");
    struct Case {
        std::size_t keys_bytes;
        std::optional<std::string> outcome;
    } cases[] = {
        {1019, std::nullopt},  // "off ", the keys and a line feed: 1 KiB exactly
        {1021, failed},        // the longest a loaded line holds: 2 bytes over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys_bytes);
        const std::string line = "on " + std::string(c.keys_bytes, 'x');
        write_file(file, line);
        const QuickSearchSetting loaded = load_quick_search_setting();
        ASSERT_EQ(loaded.keys.size(), c.keys_bytes);
        EXPECT_EQ(save_quick_search_setting(false, loaded.keys), c.outcome);
        const QuickSearchSetting reloaded = load_quick_search_setting();
        EXPECT_EQ(reloaded.on, c.outcome.has_value());
        EXPECT_EQ(reloaded.keys.size(), c.keys_bytes);
        if (c.outcome) {
            EXPECT_TRUE(read_file(file) == line) << "the old line stays";
        }
    }
}

TEST_F(SettingsFile, SaveWritesOnlyThroughANewFileOfItsOwn) {
    const fs::path file = root_ / "quick-search";
    const fs::path next = root_ / "quick-search.next";
    // A link at the temporary name goes; the file it names stays as it was.
    write_file(root_ / "victim", "precious\n");
    fs::create_symlink(root_ / "victim", next);
    EXPECT_EQ(save_quick_search_setting(true, "Control+Alt+KeyK"), std::nullopt);
    EXPECT_EQ(read_file(root_ / "victim"), "precious\n");
    EXPECT_EQ(read_file(file), "on Control+Alt+KeyK\n");
    EXPECT_FALSE(fs::is_symlink(file));
    // A dangling link: nothing is made where it points.
    fs::create_symlink(root_ / "nowhere", next);
    EXPECT_EQ(save_quick_search_setting(false, "Control+Alt+KeyK"), std::nullopt);
    EXPECT_FALSE(fs::exists(root_ / "nowhere"));
    EXPECT_EQ(read_file(file), "off Control+Alt+KeyK\n");
    // A FIFO: the save does not wait for a reader.
    ASSERT_EQ(mkfifo(next.c_str(), 0600), 0);
    EXPECT_EQ(save_quick_search_setting(true, "Alt+F5"), std::nullopt);
    EXPECT_EQ(read_file(file), "on Alt+F5\n");
    EXPECT_FALSE(fs::exists(next));
    // A folder at the temporary name cannot be replaced: the save fails, the old line stays.
    fs::create_directory(next);
    EXPECT_EQ(save_quick_search_setting(false, "Control+Alt+KeyK"),
              std::string("Mirel couldn't save this setting."));
    EXPECT_EQ(read_file(file), "on Alt+F5\n");
}

}  // namespace
