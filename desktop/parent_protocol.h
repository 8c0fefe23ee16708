// The parent line protocol: the shell asks the process that started it (in the product,
// Mirel Core) for what it needs by writing one request line on its standard output and
// reading one answer line from its standard input.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/application/app.h"
#include "framework/application/poisonable.h"
#include "outcome.h"
#include "shell_state.h"

inline constexpr std::string_view open_from_app_message = "Open Mirel from the Mirel app.";
inline constexpr std::string_view unreadable_answer_message = "Mirel sent an unreadable answer.";

// The parent's grant of access to the core's page.
struct Ticket {
    std::uint16_t port = 0;  // 1 to 65535
    std::string token;       // 1 to 255 characters of 0-9, a-f and '.'
};

// The core's loopback port: 0 until the first successful ticket, then the port of the most
// recent one. Written only by request_ticket, never reset.
extern std::atomic<std::uint16_t> core_port;

// The two descriptors the exchanges run over, each with its lock, and the buffered reader of
// the input: bytes that arrive after an answer's line feed stay here for the next answer. The
// reader holds at most one read's worth of bytes and a few KiB of the line it is reading.
class ParentStreams {
  public:
    ParentStreams(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {}
    ParentStreams(const ParentStreams&) = delete;
    ParentStreams& operator=(const ParentStreams&) = delete;

    // The process's standard input and output.
    static ParentStreams& standard();

  private:
    friend Outcome<std::string> ask_parent(framework::Poisonable<bool>&, ParentStreams&,
                                           std::string_view);
    enum class Read { line, not_utf8, end, error };
    bool write_request(std::string_view word);
    Read read_line(std::string& line);

    int input_fd_;
    int output_fd_;
    std::mutex output_lock_;
    std::mutex input_lock_;
    std::string buffered_;
};

// One exchange: writes `word` and a line feed, reads one answer line (valid UTF-8, ending with
// its line feed unless the input ended first). A line longer than any usable answer comes back
// shortened: its first 4 KiB, "…" in place of the rest, and the carriage return and line feed
// that ended it; it means to request_ticket what the whole line means. Waits for the parent
// without a time limit, so never call it on the main thread.
Outcome<std::string> ask_parent(framework::Poisonable<bool>& request_lock, std::string_view word);
Outcome<std::string> ask_parent(framework::Poisonable<bool>& request_lock, ParentStreams& streams,
                                std::string_view word);

// The "ticket" exchange with its answer parsed; sets core_port on success.
Outcome<Ticket> request_ticket(Shell& shell);
Outcome<Ticket> request_ticket(Shell& shell, ParentStreams& streams);

// The body of the Open in Browser thread, with its own copy of the application handle: asks
// "browser" and drops whatever comes back.
void request_open_in_browser(framework::AppHandle app);
void request_open_in_browser(Shell& shell);
