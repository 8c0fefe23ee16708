// Any settings file content must load to a choice with a non-empty keys text whose ends are
// not white space, and the load must agree with what a save writes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/support/unicode_text.h"
#include "quick_search/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const QuickSearchSetting setting = parse_quick_search_setting(text);
    if (setting.keys.empty() || framework::trim_white_space(setting.keys) != setting.keys) {
        std::abort();
    }
    if (!framework::is_valid_utf8(setting.keys)) std::abort();
    // The line a save would write reads back as the same choice.
    const std::string saved = (setting.on ? "on " : "off ") + setting.keys + "\n";
    const QuickSearchSetting again = parse_quick_search_setting(saved);
    if (again.on != setting.on || again.keys != setting.keys) std::abort();
    return 0;
}
