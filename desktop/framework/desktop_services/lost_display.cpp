#include "desktop_services/lost_display.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace framework {

namespace {

constexpr int kDisplayLostStatus = 1;

// Xlib calls this when a read or write on the connection fails, and ends the process itself
// should it return.
int end_on_lost_display(Display* display) {
    std::fprintf(stderr, "lost the connection to the X display %s; the application ends\n",
                 DisplayString(display));
    std::fflush(stderr);
    std::_Exit(kDisplayLostStatus);
}

}  // namespace

void report_lost_display() {
    XSetIOErrorHandler(end_on_lost_display);
}

}  // namespace framework
