// A shared library loaded on its first call rather than when the program starts, so that a
// run that never needs it does not pay for loading and relocating it.
#pragma once

struct lazy_library {
    const char* soname;  // e.g. "libsqlite3.so.0"
    void* handle;        // set by the first successful load
    bool tried;          // a failed load is not repeated
    int error;           // why the load failed: the loader's errno (ENOMEM when it was mapping)
};

// The address of `name` in `library`, loading the library first when needed; nullptr with
// errno set when the library cannot be loaded (library::error) or lacks the symbol (ENOSYS).
void* lazy_symbol(lazy_library* library, const char* name);

// Calls the library's definition of the function that `Stand_in` (a function of the same name
// and type defined in this program) stands in for; answers `failure` when it cannot be had.
// The address is looked up once per function.
template <auto Stand_in>
inline void* lazy_address = nullptr;

template <auto Stand_in>
decltype(Stand_in) lazy_function(lazy_library* library, const char* name) {
    if (!lazy_address<Stand_in>) lazy_address<Stand_in> = lazy_symbol(library, name);
    return reinterpret_cast<decltype(Stand_in)>(lazy_address<Stand_in>);
}

template <auto Stand_in, typename Result, typename... Args>
Result lazy_call(lazy_library* library, const char* name, Result failure, Args... args) {
    auto real = lazy_function<Stand_in>(library, name);
    return real ? real(args...) : failure;
}

// The same for a function that answers nothing: without the library the call does nothing.
template <auto Stand_in, typename... Args>
void lazy_call_void(lazy_library* library, const char* name, Args... args) {
    if (auto real = lazy_function<Stand_in>(library, name)) real(args...);
}
