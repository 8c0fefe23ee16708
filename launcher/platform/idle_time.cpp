#include "idle_time.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// Xlib's default handlers print and end the process when the server refuses a request or the
// connection breaks; for an optional query the answer is simply "unknown".
static int ignore_error(Display*, XErrorEvent*) {
    return 0;
}
static int ignore_io_error(Display*) {
    return 0;
}
static void stay_alive(Display*, void*) {}

// Opens the display with standard error on /dev/null: Xlib writes a server's refusal (such as
// a missing authorization) there, and this process's standard error is not Xlib's to use.
static Display* open_display_quietly(const char* name) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return nullptr;
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    Display* display = nullptr;
    if (saved >= 0 && dup2(null, 2) == 2) {
        display = XOpenDisplay(name);
        if (dup2(saved, 2) != 2 && display != nullptr) {
            XCloseDisplay(display);
            display = nullptr;
        }
    }
    if (saved >= 0) close(saved);
    close(null);
    return display;
}

int seconds_since_last_input(double* seconds) {
    const char* name = getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') return -1;
    XSetErrorHandler(ignore_error);
    XSetIOErrorHandler(ignore_io_error);
    Display* display = open_display_quietly(name);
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
