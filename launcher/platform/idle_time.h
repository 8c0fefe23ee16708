// How long the user has left keyboard and pointer alone: the X display's screen-saver idle time.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One connection to the display named by DISPLAY, kept between queries. Every step of it is
// non-blocking: a query waits on the server for at most IDLE_WAIT_NS and otherwise picks up
// where it left off at the next query. A connection that makes no progress for IDLE_STUCK_NS is
// dropped; the next attempt waits out a back-off that doubles from IDLE_RETRY_NS up to
// IDLE_RETRY_MAX_NS and is reset by an answer. Never more than one attempt is outstanding.
#define IDLE_WAIT_NS 3000000ull
#define IDLE_STUCK_NS 5000000000ull
#define IDLE_RETRY_NS 2000000000ull
#define IDLE_RETRY_MAX_NS 60000000000ull

struct idle_source {
    int fd;                    // -1 while there is no connection
    int phase;                 // how far the connection has got (idle_time.cpp)
    uint32_t root;             // the first screen's root window
    uint8_t opcode;            // the screen-saver extension's request code
    int number;                // the display number, for the authority file
    uint64_t since_ns;         // when the step now awaited began
    uint64_t retry_ns;         // no new connection before this time
    uint64_t backoff_ns;       // the wait after the next failure
    unsigned char reply[512];  // the beginning of the message being read
    size_t got;                // bytes of it read so far
    size_t length;             // its whole length, 0 until its header is in
};

// A source with no connection yet.
void idle_source_open(idle_source* source);
// Closes its connection.
void idle_source_close(idle_source* source);

// Stores the seconds since the last input event in *seconds and answers 0; -1 when that is not
// known now (no DISPLAY, no server, no answer yet, no screen-saver extension). Writes nothing.
int seconds_since_last_input(idle_source* source, double* seconds);
