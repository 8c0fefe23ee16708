// Any Info.plist text: an identifier read from it is the text between "<string>" and
// "</string>" right after the CFBundleIdentifier key, not empty, fits the buffer it was asked
// to fit, and holds no markup ('<', '&') or control bytes. The first byte picks the buffer size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "trusted_application.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t out_size = 1 + data[0] % 256;
    const std::string_view plist(reinterpret_cast<const char*>(data + 1), size - 1);
    char out[257];
    std::memset(out, 'x', sizeof out);
    if (plist_bundle_identifier(plist.data(), plist.size(), out, out_size) != 0) return 0;
    const std::size_t length = strnlen(out, out_size);
    if (length == 0 || length >= out_size) std::abort();
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == '<' || c == '&' || c < 0x20) std::abort();
    }
    const std::string_view identifier(out, length);
    const std::string_view key = "<key>CFBundleIdentifier</key>";
    std::size_t at = plist.find(key);
    if (at == plist.npos) std::abort();
    std::size_t value = plist.find_first_not_of(" \t\r\n", at + key.size());
    if (value == plist.npos || plist.substr(value, 8) != "<string>") std::abort();
    if (plist.substr(value + 8, length + 9) != std::string(identifier) + "</string>") std::abort();
    return 0;
}
