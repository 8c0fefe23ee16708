/*
 * Tests answer_platform_font_names, which writes a fontconfig file into a folder and points
 * FONTCONFIG_FILE at it. The tests check that the file maps two platform font names onto the
 * system's sans-serif font. The file must be private, reused when it is already correct and
 * rewritten when it is not. Folders that other accounts could change are refused, and a
 * configuration already given is kept. The fixture gives each test a scratch folder and an unset
 * FONTCONFIG_FILE, restoring both afterwards. The helper lookup asks a freshly built fontconfig
 * what a written file answers for a family.
 */
#include "framework/web_view/platform_fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// An account other than the one the tests run as.
constexpr uid_t kOtherAccount = 12345;

// Returns the first family the pattern holds, or an empty string when it has none.
std::string family_of(FcPattern* pattern) {
    FcChar8* family = nullptr;
    return FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch
               ? reinterpret_cast<char*>(family)
               : "";
}

std::string file_of(FcPattern* pattern) {
    FcChar8* file = nullptr;
    return FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch
               ? reinterpret_cast<char*>(file)
               : "";
}

// What fontconfig, loaded with the configuration at `path`, answers for `family`: the family
// the answer carries first and its font file. The engine takes a font only when that family is
// the one it asked for.
std::pair<std::string, std::string> lookup(const std::string& path, const std::string& family) {
    // A private FcConfig is built from the file at path alone, so the lookup does not depend on
    // fontconfig's global configuration. It is destroyed before returning.
    FcConfig* config = FcConfigCreate();
    EXPECT_TRUE(
        FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue));
    EXPECT_TRUE(FcConfigBuildFonts(config));
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // These are the same substitution steps a normal match applies, so the alias rules in the file
    // take effect before FcFontMatch.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::pair<std::string, std::string> answer;
    if (match) answer = {family_of(match), file_of(match)};
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return answer;
}

class PlatformFonts : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/platform-fonts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        // This path is not created here; answer_platform_font_names must create run/app itself,
        // which lets tests plant things in its way.
        directory_ = scratch_ + "/run/app";
        const char* given = std::getenv("FONTCONFIG_FILE");
        if (given) saved_ = given;
        // Each test starts with no configuration given, unless it sets one itself.
        unsetenv("FONTCONFIG_FILE");
    }
    void TearDown() override {
        if (saved_)
            setenv("FONTCONFIG_FILE", saved_->c_str(), 1);
        else
            unsetenv("FONTCONFIG_FILE");
        // This removes the scratch tree along with anything a test planted in it.
        std::system(("rm -rf '" + scratch_ + "'").c_str());
    }
    std::string environment() const {
        const char* value = std::getenv("FONTCONFIG_FILE");
        // The "(unset)" marker lets tests compare an absent variable like a value.
        return value ? value : "(unset)";
    }

    std::string scratch_;
    std::string directory_;
    std::optional<std::string> saved_;
};

TEST_F(PlatformFonts, ThePlatformsNamesTakeTheSystemsSansSerifUnderTheirOwnName) {
    ASSERT_TRUE(framework::answer_platform_font_names(directory_));
    std::string path = environment();
    // The variable must name a file directly inside directory_.
    ASSERT_EQ(path.rfind(directory_ + "/", 0), 0u) << path;

    std::string sans_serif_file = lookup(path, "sans-serif").second;
    ASSERT_FALSE(sans_serif_file.empty());
    for (const char* name : {"-apple-system", "BlinkMacSystemFont"}) {
        auto [family, file] = lookup(path, name);
        EXPECT_EQ(family, name);
        EXPECT_EQ(file, sans_serif_file) << name;
    }
    // Every other family fontconfig does not have is answered as before: with another family,
    // which the engine refuses before it goes on down the page's list.
    EXPECT_NE(lookup(path, "Segoe UI").first, "Segoe UI");
    // Asking for sans-serif through the written file gives the same answer as the default
    // fonts.conf, so the file adds names without changing anything else.
    EXPECT_EQ(lookup(path, "sans-serif"), lookup("fonts.conf", "sans-serif"));
}

TEST_F(PlatformFonts, TheFileIsPrivateWrittenOnceAndNeverThroughALink) {
    ASSERT_TRUE(framework::answer_platform_font_names(directory_));
    std::string path = environment();
    struct stat folder {
    }, file{};
    ASSERT_EQ(stat(directory_.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // lstat is used so that a link at the path is seen as a link rather than followed.
    ASSERT_EQ(lstat(path.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    // The next start finds it and leaves it as it is.
    unsetenv("FONTCONFIG_FILE");
    ASSERT_TRUE(framework::answer_platform_font_names(directory_));
    struct stat again {};
    ASSERT_EQ(lstat(path.c_str(), &again), 0);
    // The same inode shows that the second call kept the existing file rather than writing a new
    // one.
    EXPECT_EQ(again.st_ino, file.st_ino);
    EXPECT_EQ(environment(), path);

    // A link in its place is replaced, and what it points at is left alone.
    std::string victim = scratch_ + "/victim";
    std::ofstream(victim) << "untouched";
    ASSERT_EQ(unlink(path.c_str()), 0);
    // This puts a link to another file where the configuration file was.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    unsetenv("FONTCONFIG_FILE");
    ASSERT_TRUE(framework::answer_platform_font_names(directory_));
    EXPECT_EQ(read_file(victim), "untouched");
    ASSERT_EQ(lstat(path.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // The file now holds exactly the configuration text, built around the default fonts.conf.
    EXPECT_EQ(read_file(path), framework::platform_fonts_config("fonts.conf"));
}

TEST_F(PlatformFonts, AFileHoldingAnythingButTheConfigurationIsReplacedWhole) {
    ASSERT_TRUE(framework::answer_platform_font_names(directory_));
    const std::string path = environment();
    const std::string content = read_file(path);
    ASSERT_EQ(content, framework::platform_fonts_config("fonts.conf"));
    std::string other = content;
    // "-apple-system" is 13 characters and is replaced by 13 characters, so the size stays the
    // same and only the content differs.
    other.replace(other.find("-apple-system"), 13, "monospace    ");

    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    auto write = [&](const std::string& text, mode_t mode, uid_t owner) {
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // A group id of -1 leaves the group unchanged, so only the owner is set.
        ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    };
    // Each case breaks one property: content, size, permission bits, owner or file type. The
    // size-preserving cases show that matching the size alone is not enough.
    const Case cases[] = {
        {"other content of the same size", [&] { write(other, 0600, geteuid()); }},
        {"zeros of the same size",
         [&] { write(std::string(content.size(), '\0'), 0600, geteuid()); }},
        {"the content and more", [&] { write(content + content, 0600, geteuid()); }},
        {"the content, writable by others", [&] { write(content, 0666, geteuid()); }},
        {"the content, another account's", [&] { write(content, 0600, kOtherAccount); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        // The previous case's file is removed first, so each plant starts from an empty path.
        ASSERT_EQ(unlink(path.c_str()), 0) << c.what;
        c.plant();
        unsetenv("FONTCONFIG_FILE");
        EXPECT_TRUE(framework::answer_platform_font_names(directory_)) << c.what;
        EXPECT_EQ(environment(), path) << c.what;
        struct stat file {};
        ASSERT_EQ(lstat(path.c_str(), &file), 0) << c.what;
        EXPECT_TRUE(S_ISREG(file.st_mode)) << c.what;
        EXPECT_EQ(file.st_mode & 0777, 0600u) << c.what;
        EXPECT_EQ(file.st_uid, geteuid()) << c.what;
        // Each case ends with a fresh regular file, mode 0600 and owned by this account, holding
        // exactly the configuration.
        EXPECT_EQ(read_file(path), content) << c.what;
    }
}

TEST_F(PlatformFonts, AFolderAnotherAccountCouldChangeIsNotUsed) {
    // Giving folders to another account needs chown, which only root may do here.
    ASSERT_EQ(geteuid(), 0u) << "making another account's folder needs root";
    struct Case {
        const char* what;
        mode_t runtime_mode;
        uid_t runtime_owner;
        mode_t folder_mode;
        uid_t folder_owner;
        bool used;
    };
    const uid_t self = geteuid();
    // A folder is used only when it is this account's, with no group or other write bit, and its
    // parent cannot be changed by others. A sticky, world-writable parent such as 01777 still
    // counts as safe.
    const Case cases[] = {
        {"the folder is another account's", 0700, self, 0700, kOtherAccount, false},
        {"others may write to the folder", 0700, self, 0777, self, false},
        {"its group may write to the folder", 0700, self, 0770, self, false},
        {"others may replace the folder", 0777, self, 0700, self, false},
        {"another account may replace the folder", 0755, kOtherAccount, 0700, self, false},
        {"a shared runtime folder that keeps others to their own entries", 01777, self, 0700, self,
         true},
    };
    int number = 0;
    for (const Case& c : cases) {
        // Each case gets its own numbered runtime/app pair, so nothing left by an earlier case
        // affects a later one.
        const std::string runtime = scratch_ + "/" + std::to_string(++number);
        const std::string folder = runtime + "/app";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(runtime.c_str(), c.runtime_mode), 0);
        ASSERT_EQ(chown(runtime.c_str(), c.runtime_owner, static_cast<gid_t>(-1)), 0);

        unsetenv("FONTCONFIG_FILE");
        EXPECT_EQ(framework::answer_platform_font_names(folder), c.used) << c.what;
        // On refusal, the folder must be left empty and the environment untouched, along with the
        // false result.
        bool written = !std::filesystem::is_empty(folder);
        EXPECT_EQ(written, c.used) << c.what;
        EXPECT_EQ(environment() != "(unset)", c.used) << c.what << ": " << environment();
    }

    // Nor is a link in the folder's place, wherever it points.
    const std::string elsewhere = scratch_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // run is made by hand so that app inside it can be a link to elsewhere.
    ASSERT_EQ(mkdir((scratch_ + "/run").c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), directory_.c_str()), 0);
    unsetenv("FONTCONFIG_FILE");
    EXPECT_FALSE(framework::answer_platform_font_names(directory_));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(environment(), "(unset)");
}

TEST_F(PlatformFonts, AConfigurationAlreadyGivenIsIncludedOrLeftInForce) {
    struct Case {
        std::string given;
        bool answered;
        std::string included;  // empty: the environment stays as it was
    };
    // A given path is included in the written file with &, < and > escaped for XML. A path holding
    // a newline or bytes that are not valid UTF-8 is refused, and FONTCONFIG_FILE is left as it
    // was given.
    const Case cases[] = {
        {"/etc/fonts/fonts.conf", true, "/etc/fonts/fonts.conf"},
        {"/home/a&b/<fonts>.conf", true, "/home/a&amp;b/&lt;fonts&gt;.conf"},
        {"/home/a\nb.conf", false, ""},
        {std::string("/home/\xff.conf"), false, ""},
    };
    for (const Case& c : cases) {
        setenv("FONTCONFIG_FILE", c.given.c_str(), 1);
        EXPECT_EQ(framework::answer_platform_font_names(directory_), c.answered) << c.given;
        if (c.included.empty()) {
            EXPECT_EQ(environment(), c.given);
        } else {
            EXPECT_NE(read_file(environment()).find(">" + c.included + "</include>"),
                      std::string::npos)
                << c.given;
        }
    }

    // A process started by one that has it set keeps the file it was given.
    unsetenv("FONTCONFIG_FILE");
    ASSERT_TRUE(framework::answer_platform_font_names(directory_));
    std::string ours = environment();
    // When FONTCONFIG_FILE already names the file this function wrote, a second call leaves it
    // pointing there.
    ASSERT_TRUE(framework::answer_platform_font_names(directory_));
    EXPECT_EQ(environment(), ours);
}

TEST_F(PlatformFonts, AFolderThatCannotBeMadeLeavesTheEnvironmentAlone) {
    // A regular file at run stops run/app from being made, so the call fails before touching
    // FONTCONFIG_FILE.
    std::ofstream(scratch_ + "/run") << "a file where the folder would go";
    EXPECT_FALSE(framework::answer_platform_font_names(directory_));
    EXPECT_EQ(environment(), "(unset)");
}

}  // namespace
