// The SQLite calls the keychain store makes, standing in for the library's own until the first
// one: the library is loaded then, so only runs that open a keychain pay for it. A new call in
// the store needs its line here (the link fails until it has one).
// Hidden: a library loaded into the same process (SQLite itself, or the library a test links)
// must keep calling its own functions, never these.
#pragma GCC visibility push(hidden)
#include <sqlite3.h>
#pragma GCC visibility pop
#include <errno.h>
#include <stdarg.h>

#include "lazy_library.h"

namespace {

lazy_library sqlite = {"libsqlite3.so.0", nullptr, false, 0};

// Every call but the open needs a database or statement that only a loaded library can have
// made, so their failure values are never seen in practice.
template <auto Stand_in, typename Result, typename... Args>
Result call(const char* name, Result failure, Args... args) {
    return lazy_call<Stand_in>(&sqlite, name, failure, args...);
}

}  // namespace

int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
    *db = nullptr;
    // A library that cannot be mapped is out of memory, as the library itself would say.
    auto real = lazy_function<&sqlite3_open_v2>(&sqlite, "sqlite3_open_v2");
    if (!real) return errno == ENOMEM ? SQLITE_NOMEM : SQLITE_ERROR;
    return real(filename, db, flags, vfs);
}

// SQLite's configuration takes its arguments variadically; the store sets only its allocator,
// whose one argument is a pointer, and that is the only form passed on.
int sqlite3_config(int option, ...) {
    if (option != SQLITE_CONFIG_MALLOC) return SQLITE_MISUSE;
    va_list arguments;
    va_start(arguments, option);
    const sqlite3_mem_methods* methods = va_arg(arguments, const sqlite3_mem_methods*);
    va_end(arguments);
    return call<&sqlite3_config>("sqlite3_config", SQLITE_ERROR, option, methods);
}

int sqlite3_close(sqlite3* db) {
    if (!db) return SQLITE_OK;  // as the library answers, without loading it for nothing
    return call<&sqlite3_close>("sqlite3_close", SQLITE_MISUSE, db);
}

int sqlite3_busy_timeout(sqlite3* db, int ms) {
    return call<&sqlite3_busy_timeout>("sqlite3_busy_timeout", SQLITE_MISUSE, db, ms);
}

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* context, char** error) {
    return call<&sqlite3_exec>("sqlite3_exec", SQLITE_MISUSE, db, sql, callback, context, error);
}

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                       const char** tail) {
    return call<&sqlite3_prepare_v2>("sqlite3_prepare_v2", SQLITE_MISUSE, db, sql, bytes, statement,
                                     tail);
}

int sqlite3_step(sqlite3_stmt* statement) {
    return call<&sqlite3_step>("sqlite3_step", SQLITE_MISUSE, statement);
}

int sqlite3_finalize(sqlite3_stmt* statement) {
    return call<&sqlite3_finalize>("sqlite3_finalize", SQLITE_MISUSE, statement);
}

int sqlite3_get_autocommit(sqlite3* db) {
    return call<&sqlite3_get_autocommit>("sqlite3_get_autocommit", 1, db);
}

int sqlite3_system_errno(sqlite3* db) {
    return call<&sqlite3_system_errno>("sqlite3_system_errno", 0, db);
}

int sqlite3_changes(sqlite3* db) {
    return call<&sqlite3_changes>("sqlite3_changes", 0, db);
}

sqlite3_int64 sqlite3_last_insert_rowid(sqlite3* db) {
    return call<&sqlite3_last_insert_rowid>("sqlite3_last_insert_rowid", sqlite3_int64{0}, db);
}

int sqlite3_bind_int(sqlite3_stmt* statement, int index, int value) {
    return call<&sqlite3_bind_int>("sqlite3_bind_int", SQLITE_MISUSE, statement, index, value);
}

int sqlite3_bind_int64(sqlite3_stmt* statement, int index, sqlite3_int64 value) {
    return call<&sqlite3_bind_int64>("sqlite3_bind_int64", SQLITE_MISUSE, statement, index, value);
}

int sqlite3_bind_text(sqlite3_stmt* statement, int index, const char* text, int bytes,
                      void (*destructor)(void*)) {
    return call<&sqlite3_bind_text>("sqlite3_bind_text", SQLITE_MISUSE, statement, index, text,
                                    bytes, destructor);
}

int sqlite3_bind_blob64(sqlite3_stmt* statement, int index, const void* data, sqlite3_uint64 bytes,
                        void (*destructor)(void*)) {
    return call<&sqlite3_bind_blob64>("sqlite3_bind_blob64", SQLITE_MISUSE, statement, index, data,
                                      bytes, destructor);
}

int sqlite3_column_type(sqlite3_stmt* statement, int column) {
    return call<&sqlite3_column_type>("sqlite3_column_type", SQLITE_NULL, statement, column);
}

int sqlite3_column_int(sqlite3_stmt* statement, int column) {
    return call<&sqlite3_column_int>("sqlite3_column_int", 0, statement, column);
}

sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* statement, int column) {
    return call<&sqlite3_column_int64>("sqlite3_column_int64", sqlite3_int64{0}, statement, column);
}

int sqlite3_column_bytes(sqlite3_stmt* statement, int column) {
    return call<&sqlite3_column_bytes>("sqlite3_column_bytes", 0, statement, column);
}

const void* sqlite3_column_blob(sqlite3_stmt* statement, int column) {
    return call<&sqlite3_column_blob>("sqlite3_column_blob", static_cast<const void*>(nullptr),
                                      statement, column);
}

const unsigned char* sqlite3_column_text(sqlite3_stmt* statement, int column) {
    return call<&sqlite3_column_text>(
        "sqlite3_column_text", static_cast<const unsigned char*>(nullptr), statement, column);
}
