#include "parent_protocol.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>

#include "framework/support/unicode_text.h"
#include "framework/support/whole_write.h"

std::atomic<std::uint16_t> core_port{0};

namespace {

constexpr std::size_t max_token_length = 255;
constexpr std::size_t max_error_characters = 300;
constexpr std::size_t read_chunk_bytes = 4096;

// No answer the shell can use is longer than this: a ticket takes at most 264 bytes and an
// error's text is cut to 300 characters (at most 1,204 bytes with "err "). So of a longer line
// only this much is kept, and the parent cannot make the shell hold more.
constexpr std::size_t max_kept_answer_bytes = 4096;

// One answer line as it comes in, without its line feed. Its first max_kept_answer_bytes are
// kept; of the bytes past them only what can still change the answer's meaning is noted:
// whether the whole line is UTF-8, whether anything but carriage returns came, and whether
// the line ends with a carriage return (they are all trimmed off the end of an answer).
class AnswerReading {
  public:
    bool nothing_read() const { return kept_.empty() && !cut_; }

    void add(std::string_view bytes) {
        utf8_.add(bytes);
        if (!cut_) {
            const std::size_t room = max_kept_answer_bytes - kept_.size();
            kept_.append(bytes.substr(0, room));
            if (bytes.size() <= room) return;
            cut_ = true;
            bytes.remove_prefix(room);
            // The cut falls between two characters: a character it would split goes as a whole.
            if (framework::is_continuation(bytes.front())) {
                while (!kept_.empty() && framework::is_continuation(kept_.back())) kept_.pop_back();
                if (!kept_.empty()) kept_.pop_back();
                more_than_returns_ = true;
            }
        }
        if (bytes.empty()) return;
        if (bytes.find_first_not_of('\r') != std::string_view::npos) more_than_returns_ = true;
        ends_with_return_ = bytes.back() == '\r';
    }

    // The line as read, or, when it was cut, its kept part followed by "…" in place of what
    // came past it and a carriage return when the line ended with one; then the line feed if
    // there was one. False when the whole line was not UTF-8.
    bool finish(std::string& line, bool line_feed) {
        line = std::move(kept_);
        if (more_than_returns_) line += "\u2026";
        if (ends_with_return_) line += '\r';
        if (line_feed) line += '\n';
        return utf8_.valid();
    }

  private:
    std::string kept_;
    bool cut_ = false;
    bool more_than_returns_ = false;
    bool ends_with_return_ = false;
    framework::Utf8Checker utf8_;
};

Outcome<std::string> refused() {
    return Outcome<std::string>::failure(std::string(open_from_app_message));
}

// The first `count` characters of valid UTF-8 text, or all of it when it is shorter.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_character && seen++ == count) return text.substr(0, i);
    }
    return text;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool valid_token(std::string_view token) {
    if (token.empty() || token.size() > max_token_length) return false;
    for (char c : token) {
        bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.';
        if (!allowed) return false;
    }
    return true;
}

Outcome<Ticket> parse_ticket_answer(std::string_view answer) {
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == '\n')) {
        answer.remove_suffix(1);
    }
    if (answer.starts_with("ok ")) {
        std::string_view rest = answer.substr(3);
        std::size_t blank = rest.find(' ');
        Ticket ticket;
        if (blank == std::string_view::npos || !parse_port(rest.substr(0, blank), ticket.port) ||
            !valid_token(rest.substr(blank + 1))) {
            return Outcome<Ticket>::failure(std::string(unreadable_answer_message));
        }
        ticket.token = rest.substr(blank + 1);
        return Outcome<Ticket>::success(std::move(ticket));
    }
    if (answer.starts_with("err ") && answer.size() > 4) {
        return Outcome<Ticket>::failure(
            std::string(first_characters(answer.substr(4), max_error_characters)));
    }
    return Outcome<Ticket>::failure(std::string(open_from_app_message));
}

}  // namespace

ParentStreams& ParentStreams::standard() {
    // Never destroyed: detached threads may still wait on it while the process exits.
    static ParentStreams* streams = new ParentStreams(STDIN_FILENO, STDOUT_FILENO);
    return *streams;
}

bool ParentStreams::write_request(std::string_view word) {
    std::string line(word);
    line += '\n';
    return framework::write_whole(output_fd_, line);
}

ParentStreams::Read ParentStreams::read_line(std::string& line) {
    AnswerReading reading;
    for (;;) {
        if (buffered_.empty()) {
            char chunk[read_chunk_bytes];
            ssize_t n = ::read(input_fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // A closed standard input reads as the end of input.
            if (n == 0 || (n < 0 && errno == EBADF)) {
                if (reading.nothing_read()) return Read::end;
                return reading.finish(line, false) ? Read::line : Read::not_utf8;
            }
            if (n < 0) return Read::error;
            buffered_.assign(chunk, static_cast<std::size_t>(n));
        }
        const std::size_t end = buffered_.find('\n');
        reading.add(std::string_view(buffered_).substr(0, end));
        if (end == std::string::npos) {
            buffered_.clear();
            continue;
        }
        buffered_.erase(0, end + 1);
        return reading.finish(line, true) ? Read::line : Read::not_utf8;
    }
}

Outcome<std::string> ask_parent(framework::Poisonable<bool>& request_lock, ParentStreams& streams,
                                std::string_view word) {
    auto exchange = request_lock.lock();
    if (exchange.poisoned()) return refused();
    // From a terminal there is no parent to answer; write nothing.
    if (::isatty(streams.input_fd_)) return refused();

    std::unique_lock output(streams.output_lock_);
    if (!streams.write_request(word)) return refused();

    std::unique_lock input(streams.input_lock_);
    std::string line;
    if (streams.read_line(line) != ParentStreams::Read::line) return refused();
    return Outcome<std::string>::success(std::move(line));
}

Outcome<std::string> ask_parent(framework::Poisonable<bool>& request_lock, std::string_view word) {
    return ask_parent(request_lock, ParentStreams::standard(), word);
}

Outcome<Ticket> request_ticket(Shell& shell, ParentStreams& streams) {
    Outcome<std::string> answer = ask_parent(shell.request_lock, streams, "ticket");
    if (!answer.ok()) return Outcome<Ticket>::failure(answer.message());
    Outcome<Ticket> ticket = parse_ticket_answer(answer.value());
    if (ticket.ok()) core_port.store(ticket.value().port, std::memory_order_seq_cst);
    return ticket;
}

Outcome<Ticket> request_ticket(Shell& shell) {
    return request_ticket(shell, ParentStreams::standard());
}

void request_open_in_browser(Shell& shell) {
    // Whatever comes back, nothing is shown, logged or retried.
    (void)ask_parent(shell.request_lock, "browser");
}

void request_open_in_browser(framework::AppHandle app) {
    if (std::shared_ptr<Shell> shell = app.state<Shell>()) request_open_in_browser(*shell);
}
