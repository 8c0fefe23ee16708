#include "idle_time.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "monotonic_clock.h"
#include "x_authority.h"
#include "x_display.h"

// The X protocol is spoken here directly over a non-blocking socket: X client libraries
// connect and wait for replies without a time limit, and loading them would cost every start
// of the program, not only the runs that ask for the idle time.

// How far the connection has got; each awaiting phase began at `since_ns`.
enum phase { NOT_CONNECTED, CONNECTING, AWAIT_SETUP, AWAIT_EXTENSION, READY, AWAIT_IDLE };

// What one step of the connection leaves the caller to do.
enum step_result {
    STEP_ON,      // it moved on: step again
    STEP_WAIT,    // it awaits the socket
    STEP_ANSWER,  // an idle time arrived
    STEP_STOP,    // nothing to do now: no display, back-off, or the connection was just dropped
};

#define SETUP_HEADER 8
#define REPLY_HEADER 32
// No message of interest comes near this; a longer one is a sign of garbage.
#define MESSAGE_MAX (1u << 20)
#define REQUEST_QUERY_EXTENSION 98
#define SCREEN_SAVER_QUERY_INFO 1
#define SCREEN_SAVER "MIT-SCREEN-SAVER"

// Requests go out in little-endian order (the first byte of the setup says so); the server
// answers in the same order.
static void put16(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}
static void put32(unsigned char* at, uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}
static uint32_t get16(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}
static uint32_t get32(const unsigned char* at) {
    return get16(at) | get16(at + 2) << 16;
}
static constexpr size_t padded(size_t length) {
    return (length + 3) & ~static_cast<size_t>(3);
}

void idle_source_open(idle_source* source) {
    memset(source, 0, sizeof *source);
    source->fd = -1;
    source->phase = NOT_CONNECTED;
    source->backoff_ns = IDLE_RETRY_NS;
}

void idle_source_close(idle_source* source) {
    if (source->fd >= 0) close(source->fd);
    source->fd = -1;
    source->phase = NOT_CONNECTED;
}

static bool awaiting(const idle_source* source) {
    return source->phase != NOT_CONNECTED && source->phase != READY;
}

// Gives up on the connection; the next one waits out the back-off, which doubles each time.
static step_result drop(idle_source* source, uint64_t now) {
    idle_source_close(source);
    source->retry_ns = now + source->backoff_ns;
    source->backoff_ns =
        source->backoff_ns * 2 > IDLE_RETRY_MAX_NS ? IDLE_RETRY_MAX_NS : source->backoff_ns * 2;
    return STEP_STOP;
}

// Sends a whole request and starts awaiting its answer in phase `next`. The socket never
// holds more than one small request, so a request that does not go out at once never will.
static step_result send_request(idle_source* source, const unsigned char* request, size_t length,
                                int next, uint64_t now) {
    if (send(source->fd, request, length, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(length)) {
        return drop(source, now);
    }
    source->phase = next;
    source->since_ns = now;
    source->got = 0;
    source->length = 0;
    return STEP_ON;
}

// The connection setup, with the authority file's cookie for this display when it has one.
static step_result send_setup(idle_source* source, uint64_t now) {
    unsigned char request[12 + padded(sizeof X_COOKIE_NAME - 1) + X_COOKIE_MAX] = {};
    unsigned char cookie[X_COOKIE_MAX];
    size_t cookie_length = 0;
    struct sockaddr_storage peer;
    socklen_t peer_length = sizeof peer;
    if (getpeername(source->fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
        cookie_length = find_x_cookie(reinterpret_cast<sockaddr*>(&peer), source->number, cookie);
    }
    request[0] = 'l';
    put16(request + 2, 11);  // protocol version 11.0
    size_t length = 12;
    if (cookie_length > 0) {
        put16(request + 6, sizeof X_COOKIE_NAME - 1);
        put16(request + 8, static_cast<uint32_t>(cookie_length));
        memcpy(request + length, X_COOKIE_NAME, sizeof X_COOKIE_NAME - 1);
        length += padded(sizeof X_COOKIE_NAME - 1);
        memcpy(request + length, cookie, cookie_length);
        length += padded(cookie_length);
    }
    return send_request(source, request, length, AWAIT_SETUP, now);
}

static step_result start_connection(idle_source* source, uint64_t now) {
    if (now < source->retry_ns) return STEP_STOP;
    x_display display;
    const char* name = getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0' || parse_x_display(name, &display) != 0) {
        return STEP_STOP;
    }
    source->fd = socket(display.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (source->fd < 0) return drop(source, now);
    source->number = display.number;
    source->since_ns = now;
    if (connect(source->fd, reinterpret_cast<sockaddr*>(&display.address), display.length) == 0) {
        return send_setup(source, now);
    }
    if (errno != EINPROGRESS) return drop(source, now);
    source->phase = CONNECTING;
    return STEP_WAIT;
}

static step_result finish_connection(idle_source* source, uint64_t now) {
    struct pollfd writable = {source->fd, POLLOUT, 0};
    if (poll(&writable, 1, 0) == 0) return STEP_WAIT;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(source->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return drop(source, now);
    }
    return send_setup(source, now);
}

// The whole length of the message whose header of `header` bytes is in: the setup's counts
// its words after the header, a reply's (and a generic event's) those after its 32 bytes.
static size_t message_length(const idle_source* source, size_t header) {
    if (header == SETUP_HEADER)
        return SETUP_HEADER + 4 * static_cast<size_t>(get16(source->reply + 6));
    if (source->reply[0] == 1 || source->reply[0] == 35) {
        return REPLY_HEADER + 4 * static_cast<size_t>(get32(source->reply + 4));
    }
    return REPLY_HEADER;
}

// Reads on at the current message without waiting, keeping its first bytes in `reply` and
// dropping the rest: 1 when it is complete, 0 while more is to come, -1 when the connection
// broke or the message makes no sense.
static int read_message(idle_source* source, size_t header) {
    unsigned char discard[512];
    for (;;) {
        size_t whole = source->length != 0 ? source->length : header;
        if (source->got == whole) {
            if (source->length != 0) return 1;
            source->length = message_length(source, header);
            if (source->length > MESSAGE_MAX) return -1;
            continue;
        }
        bool keep = source->got < sizeof source->reply;
        unsigned char* into = keep ? source->reply + source->got : discard;
        size_t room = keep ? sizeof source->reply - source->got : sizeof discard;
        size_t want = whole - source->got < room ? whole - source->got : room;
        ssize_t n = recv(source->fd, into, want, MSG_DONTWAIT);
        if (n > 0) {
            source->got += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return 0;
        } else {
            return -1;
        }
    }
}

// Reads on at the reply to the request awaited, passing over events; an error is -1.
static int read_reply(idle_source* source) {
    for (;;) {
        int r = read_message(source, REPLY_HEADER);
        if (r != 1 || source->reply[0] == 1) return r;
        if (source->reply[0] == 0) return -1;
        source->got = 0;
        source->length = 0;
    }
}

// The setup's answer: accepted, with the first screen's root window. The idle time is the
// server's, whichever screen is asked.
static bool read_root(idle_source* source) {
    const unsigned char* setup = source->reply;
    if (setup[0] != 1 || setup[28] == 0) return false;
    size_t root_at = 40 + padded(get16(setup + 24)) + 8 * static_cast<size_t>(setup[29]);
    size_t kept = source->length < sizeof source->reply ? source->length : sizeof source->reply;
    if (root_at + 4 > kept) return false;
    source->root = get32(setup + root_at);
    return true;
}

static step_result ask_for_extension(idle_source* source, uint64_t now) {
    unsigned char request[8 + padded(sizeof SCREEN_SAVER - 1)] = {};
    request[0] = REQUEST_QUERY_EXTENSION;
    put16(request + 2, sizeof request / 4);
    put16(request + 4, sizeof SCREEN_SAVER - 1);
    memcpy(request + 8, SCREEN_SAVER, sizeof SCREEN_SAVER - 1);
    return send_request(source, request, sizeof request, AWAIT_EXTENSION, now);
}

static step_result ask_for_idle_time(idle_source* source, uint64_t now) {
    unsigned char request[8] = {source->opcode, SCREEN_SAVER_QUERY_INFO};
    put16(request + 2, sizeof request / 4);
    put32(request + 4, source->root);
    return send_request(source, request, sizeof request, AWAIT_IDLE, now);
}

// Moves the connection on as far as it can go without waiting.
static step_result step(idle_source* source, uint64_t now, uint32_t* idle_ms) {
    int r = 0;
    switch (source->phase) {
        case NOT_CONNECTED:
            return start_connection(source, now);
        case CONNECTING:
            return finish_connection(source, now);
        case AWAIT_SETUP:
            r = read_message(source, SETUP_HEADER);
            if (r == 0) return STEP_WAIT;
            if (r < 0 || !read_root(source)) return drop(source, now);
            return ask_for_extension(source, now);
        case AWAIT_EXTENSION:
            r = read_reply(source);
            if (r == 0) return STEP_WAIT;
            // Without the extension there is no idle time to be had from this server.
            if (r < 0 || source->reply[8] == 0) return drop(source, now);
            source->opcode = source->reply[9];
            source->phase = READY;
            return STEP_ON;
        case AWAIT_IDLE:
            r = read_reply(source);
            if (r == 0) return STEP_WAIT;
            if (r < 0) return drop(source, now);
            *idle_ms = get32(source->reply + 16);
            source->phase = READY;
            source->backoff_ns = IDLE_RETRY_NS;
            return STEP_ANSWER;
        default:
            return STEP_STOP;
    }
}

// Waits for the socket to be ready for the awaited step, until `deadline` at most.
static void wait_for_socket(const idle_source* source, uint64_t now, uint64_t deadline) {
    short events = source->phase == CONNECTING ? POLLOUT : POLLIN;
    struct pollfd ready = {source->fd, events, 0};
    uint64_t left = deadline - now;
    struct timespec timeout = {static_cast<time_t>(left / 1000000000u),
                               static_cast<long>(left % 1000000000u)};
    // Interrupted or not, the caller looks at the clock again.
    (void)ppoll(&ready, 1, &timeout, nullptr);
}

int seconds_since_last_input(idle_source* source, double* seconds) {
    uint64_t now = monotonic_ns();
    if (awaiting(source) && now - source->since_ns >= IDLE_STUCK_NS) drop(source, now);
    uint64_t deadline = now + IDLE_WAIT_NS;
    bool asked = false;
    bool answered = false;
    for (;;) {
        // A reply to an earlier question may be picked up first; then this call asks afresh
        // and takes the fresher answer if it comes in time.
        if (source->phase == READY) {
            if (asked || ask_for_idle_time(source, now) != STEP_ON) break;
            asked = true;
        }
        uint32_t idle_ms = 0;
        step_result r = step(source, now, &idle_ms);
        if (r == STEP_ANSWER) {
            *seconds = static_cast<double>(idle_ms) / 1000.0;
            answered = true;
        }
        if (r == STEP_STOP) break;
        if (r != STEP_WAIT) continue;
        now = monotonic_ns();
        if (now >= deadline) break;
        wait_for_socket(source, now, deadline);
        now = monotonic_ns();
    }
    return answered ? 0 : -1;
}
