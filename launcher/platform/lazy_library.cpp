#include "lazy_library.h"

#include <dlfcn.h>

void* lazy_symbol(lazy_library* library, const char* name) {
    if (!library->tried) {
        library->tried = true;
        // RTLD_LOCAL: the library's names stay out of the global scope, where the program's
        // own stand-ins of the same names live.
        library->handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
    }
    return library->handle ? dlsym(library->handle, name) : nullptr;
}
