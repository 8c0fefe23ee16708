#include "lazy_library.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

namespace {

// The loader's message names the system's error when opening the library failed; a library
// that was opened but could not be mapped ran out of address space.
int load_error(const char* message) {
    static const int named[] = {ENOENT, EACCES, EMFILE, ENFILE, ENOMEM};
    for (int error : named)
        if (strstr(message, strerror(error))) return error;
    return ENOMEM;
}

}  // namespace

void* lazy_symbol(lazy_library* library, const char* name) {
    if (!library->tried) {
        library->tried = true;
        // RTLD_LOCAL: the library's names stay out of the global scope, where the program's
        // own stand-ins of the same names live.
        library->handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
        const char* message = library->handle ? nullptr : dlerror();
        if (message) library->error = load_error(message);
    }
    void* address = library->handle ? dlsym(library->handle, name) : nullptr;
    if (!address) errno = library->handle ? ENOSYS : library->error;
    return address;
}
