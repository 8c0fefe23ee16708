// The parent's answer lines are the shell's only input from its parent. The input is a whole
// stream of answers; "ticket" is asked until the stream is used up, each exchange must pair
// with its own line, and each result must be what that line says under the answer grammar,
// which is read here a second way (a regular expression) to compare with.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "framework/support/unicode_text.h"
#include "parent_protocol.h"
#include "shell_state.h"

namespace {

// A descriptor that reads `bytes` and then the end of input (never a terminal).
int input_holding(std::string_view bytes) {
    const int fd = memfd_create("answers", 0);
    if (fd < 0) std::abort();
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
    return fd;
}

std::string read_all(int fd) {
    std::string out;
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    return out;
}

std::size_t characters(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
    return count;
}

// What one answer line must give: `line` as read (with its line feed, if any).
void check_answer(std::string_view line, const Outcome<Ticket>& result, std::uint16_t port_before) {
    std::string_view answer = line;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.remove_suffix(1);

    if (!framework::is_valid_utf8(line)) {
        if (result.ok() || result.message() != open_from_app_message) std::abort();
        return;
    }
    if (answer.starts_with("ok ")) {
        // "ok", the port text (1 to 5 digits, 1 to 65535), the token (1 to 255 of 0-9a-f.).
        static const std::regex grammar("ok ([0-9]{1,5}) ([0-9a-f.]{1,255})");
        std::match_results<std::string_view::const_iterator> match;
        const bool matches = answer.size() <= 3 + 5 + 1 + 255 &&
                             std::regex_match(answer.begin(), answer.end(), match, grammar);
        const unsigned long port = matches ? std::stoul(match[1].str()) : 0;
        const bool usable = port >= 1 && port <= 65535;
        if (!usable) {
            if (result.ok() || result.message() != unreadable_answer_message) std::abort();
            if (core_port.load() != port_before) std::abort();
            return;
        }
        if (!result.ok() || result.value().port != port || result.value().token != match[2].str())
            std::abort();
        if (core_port.load() != port) std::abort();
        return;
    }
    if (core_port.load() != port_before) std::abort();
    if (answer.starts_with("err ") && answer.size() > 4) {
        // The text after "err ", whole or cut to its first 300 characters.
        const std::string_view text = answer.substr(4);
        if (result.ok() || !text.starts_with(result.message())) std::abort();
        const std::size_t kept = characters(result.message());
        if (kept != std::min<std::size_t>(characters(text), 300)) std::abort();
        return;
    }
    if (result.ok() || result.message() != open_from_app_message) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const int input = input_holding(stream);
    const int output = memfd_create("requests", 0);
    if (output < 0) std::abort();

    Shell shell;
    std::size_t asked = 0;
    {
        ParentStreams streams(input, output);
        for (std::size_t at = 0; at < stream.size(); ++asked) {
            const std::size_t end = std::min(stream.find('\n', at), stream.size() - 1);
            const std::string_view line = stream.substr(at, end + 1 - at);
            const std::uint16_t port_before = core_port.load();
            check_answer(line, request_ticket(shell, streams), port_before);
            at = end + 1;
        }
        // The stream is used up: the next exchange finds the end of input.
        const Outcome<Ticket> after = request_ticket(shell, streams);
        if (after.ok() || after.message() != open_from_app_message) std::abort();
        ++asked;
    }

    std::string requests;
    for (std::size_t i = 0; i < asked; ++i) requests += "ticket\n";
    if (read_all(output) != requests) std::abort();
    close(input);
    close(output);
    return 0;
}
