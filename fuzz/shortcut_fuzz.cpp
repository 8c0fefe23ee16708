// Shortcut text from anywhere (a page, a settings file) must never crash the parser or the
// validation, and the two must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/desktop_services/shortcut.h"
#include "quick_search/shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<framework::Shortcut> parsed = framework::parse_shortcut(text);
    const ShortcutCheck check = validate_shortcut(text);
    if (check.shortcut.has_value() == !check.problem.empty()) std::abort();
    if (check.shortcut && (!parsed || !(*parsed == *check.shortcut))) std::abort();
    if (parsed && framework::KeyCode::from_code(parsed->key.code()) != parsed->key) std::abort();
    return 0;
}
