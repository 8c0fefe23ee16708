#include "quick_search/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "framework/support/regular_file.h"
#include "framework/support/unicode_text.h"
#include "framework/support/whole_write.h"

namespace {

constexpr std::string_view kFileName = "quick-search";
constexpr std::string_view kTemporarySuffix = ".next";
// A request's keys make a line of at most 261 bytes: "off ", 64 characters of up to four bytes
// each and a line feed. A file longer than this, with room left for a hand-edited line, is no
// settings file and reads like an unreadable one. Nor does a save write one: an Off save writes
// back the keys text loaded, and a hand-edited line near the limit would come back longer.
constexpr std::size_t kMaxSettingsFileBytes = 1024;

// One "/" between the parts, unless the first is empty or already ends with one.
std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::string settings_folder() {
    if (const char* home = std::getenv("MIREL_HOME")) return home;
    const char* user_home = std::getenv("HOME");
    return join_path(user_home ? user_home : "", "Library/Application Support/Mirel");
}

bool create_parent_folders(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    return !error;
}

// The temporary file is always a new file of this save's own: whatever is at its name (left by
// an earlier save that failed, or put there by anyone: a file, a FIFO, a link) is removed, never
// opened, so the write can neither wait on a FIFO nor land in another file through a link. A
// folder at the name, or anything that appears there again meanwhile, fails the save.
int create_temporary_file(const std::string& temporary) {
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return -1;
    return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_settings_file(const std::string& path, std::string_view content) {
    if (!create_parent_folders(path)) return false;
    const std::string temporary = path + std::string(kTemporarySuffix);
    const int fd = create_temporary_file(temporary);
    if (fd < 0) return false;
    const bool written = framework::write_whole(fd, content);
    close(fd);
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

QuickSearchSetting default_setting() {
    return {false, std::string(kDefaultQuickSearchKeys)};
}

}  // namespace

std::string quick_search_settings_path() {
    return join_path(settings_folder(), kFileName);
}

std::optional<std::string> save_quick_search_setting(bool on, std::string_view keys) {
    std::string content = on ? "on " : "off ";
    content += keys;
    content += '\n';
    if (content.size() <= kMaxSettingsFileBytes &&
        write_settings_file(quick_search_settings_path(), content))
        return std::nullopt;
    return std::string(kSaveFailedMessage);
}

QuickSearchSetting parse_quick_search_setting(std::string_view file_text) {
    if (!framework::is_valid_utf8(file_text)) return default_setting();
    std::string_view line = file_text.substr(0, file_text.find('\n'));
    if (line.size() < file_text.size() && line.ends_with('\r')) line.remove_suffix(1);
    line = framework::trim_white_space(line);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return default_setting();
    const std::string_view word = line.substr(0, blank);
    if (word != "on" && word != "off") return default_setting();
    const std::string_view keys = framework::trim_white_space(line.substr(blank + 1));
    if (keys.empty()) return default_setting();
    return {word == "on", std::string(keys)};
}

QuickSearchSetting load_quick_search_setting() {
    const std::optional<std::string> text =
        framework::read_small_regular_file(quick_search_settings_path(), kMaxSettingsFileBytes);
    return parse_quick_search_setting(text ? *text : std::string());
}
