// Any seal text, split into lines as the launcher splits it: every line the parser accepts
// names a path that stays inside the bundle and carries a 64-digit lowercase hex digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "code_seal.h"

namespace {

bool lower_hex_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool stays_inside(std::string_view path) {
    if (path.empty() || path.size() > 1023 || path.front() == '/') return false;
    if (path.find('\0') != path.npos || path.find('\n') != path.npos) return false;
    for (std::size_t start = 0;;) {
        std::size_t slash = path.find('/', start);
        std::string_view component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == path.npos) return true;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == text.npos) break;  // the launcher refuses a last line without its line feed
        std::string_view line = text.substr(start, end - start);
        seal_line parsed;
        if (parse_seal_line(line.data(), line.size(), &parsed) == 0) {
            std::string_view digest(parsed.digest, 64);
            std::string_view path(parsed.path, parsed.path_length);
            if (parsed.digest != line.data() || parsed.path != line.data() + 66) std::abort();
            if (line.substr(64, 2) != "  " || 66 + path.size() != line.size()) std::abort();
            if (!lower_hex_digest(digest) || !stays_inside(path)) std::abort();
        }
        start = end + 1;
    }
    return 0;
}
