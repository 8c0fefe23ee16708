#include "idle_time.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <stdlib.h>

// Xlib's default handlers print and end the process when the server refuses a request or the
// connection breaks; for an optional query the answer is simply "unknown".
static int ignore_error(Display*, XErrorEvent*) {
    return 0;
}
static int ignore_io_error(Display*) {
    return 0;
}
static void stay_alive(Display*, void*) {}

int seconds_since_last_input(double* seconds) {
    const char* name = getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') return -1;
    XSetErrorHandler(ignore_error);
    XSetIOErrorHandler(ignore_io_error);
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return -1;
    XSetIOErrorExitHandler(display, stay_alive, nullptr);
    int result = -1;
    int event_base;
    int error_base;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info != nullptr) {
            if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) {
                *seconds = static_cast<double>(info->idle) / 1000.0;
                result = 0;
            }
            XFree(info);
        }
    }
    XCloseDisplay(display);
    return result;
}
