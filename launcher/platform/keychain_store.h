// A keychain of generic-password items kept in one SQLite file. Every call answers a platform
// status code (0 for success); the codes are the ones the real keychain service uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "keychain_access.h"

enum : int32_t {
    KEYCHAIN_USER_CANCELED = -128,
    KEYCHAIN_IO_ERROR = -36,
    KEYCHAIN_TOO_MANY_FILES = -42,
    KEYCHAIN_ALLOCATE = -108,
    KEYCHAIN_AUTH_FAILED = -25293,
    KEYCHAIN_NO_SUCH_KEYCHAIN = -25294,
    KEYCHAIN_INVALID_KEYCHAIN = -25295,
    KEYCHAIN_DUPLICATE_ITEM = -25299,
    KEYCHAIN_ITEM_NOT_FOUND = -25300,
    KEYCHAIN_INTERACTION_NOT_ALLOWED = -25308,
    KEYCHAIN_INTERACTION_REQUIRED = -25315,
};

// The item class every caller uses so far; others are stored and matched the same way.
extern const char KEYCHAIN_GENERIC_PASSWORD[];

struct keychain;                // an opened keychain file
typedef int64_t keychain_item;  // an item within one keychain

struct keychain_query {
    const char* item_class;
    const char* service;
    const char* account;
};

// The first matches of a search; `count` counts every match.
enum { KEYCHAIN_MAX_MATCHES = 4 };
struct keychain_matches {
    size_t count;
    keychain_item items[KEYCHAIN_MAX_MATCHES];
};

struct keychain_dates {
    bool has_created;
    bool has_modified;
    int64_t created;  // nanoseconds since the epoch
    int64_t modified;
};

// Bytes handed out by the keychain; free with keychain_data_free.
struct keychain_data {
    unsigned char* bytes;
    size_t length;
};

struct keychain_new_item {
    keychain_query query;
    const char* label;
    const void* data;
    size_t length;
    const keychain_access* access;
};

// Opens the keychain file at `path`, creating it (0600, its missing folders 0700, whatever the
// umask) when absent.
// The file's contents are first read by the calls that need them. The first of them makes the
// file, its folder and its side files private, or refuses the keychain with
// KEYCHAIN_AUTH_FAILED when another account owns one of them (keychain_file.h).
int32_t keychain_store_open(const char* path, keychain** out);
void keychain_store_release(keychain* keychain);
int32_t keychain_store_find(keychain* keychain, const keychain_query* query, keychain_matches* out);
int32_t keychain_store_copy_dates(keychain* keychain, keychain_item item, keychain_dates* out);
// Reads the data; refused unless the running program may decrypt the item.
int32_t keychain_store_copy_data(keychain* keychain, keychain_item item, keychain_data* out);
// Adds an item; KEYCHAIN_DUPLICATE_ITEM when one with the same class, service and account
// exists. Check and insert are one transaction, so concurrent adders cannot both succeed.
int32_t keychain_store_add(keychain* keychain, const keychain_new_item* item);
int32_t keychain_store_update_data(keychain* keychain, const keychain_query* query,
                                   const void* data, size_t length);
int32_t keychain_store_delete(keychain* keychain, const keychain_query* query);
int32_t keychain_store_copy_access(keychain* keychain, keychain_item item, keychain_access** out);
// Holds the keychain for this handle alone until keychain_store_end_exclusive: what the calls
// in between read stays true, and their changes take effect together or not at all. While
// another handle or process holds it, the begin waits up to the busy timeout and then fails
// with KEYCHAIN_IO_ERROR; so does a begin on a handle that holds it already.
int32_t keychain_store_begin_exclusive(keychain* keychain);
// Commits the changes made since the begin, or rolls them back when `commit` is false.
int32_t keychain_store_end_exclusive(keychain* keychain, bool commit);
// Holds one view of the keychain for this handle until keychain_store_end_read: the calls in
// between read one state, which no other handle or process changes meanwhile (a change waits
// for the view to end). Several handles may hold a view at once. A view is for reading only.
// Fails like keychain_store_begin_exclusive.
int32_t keychain_store_begin_read(keychain* keychain);
int32_t keychain_store_end_read(keychain* keychain);
// Whether calls may ask the user; with it off, a call that would have to ask fails with
// KEYCHAIN_INTERACTION_NOT_ALLOWED. Process-wide.
void keychain_store_set_user_interaction_allowed(bool allowed);
bool keychain_store_user_interaction_allowed(void);

// The status for a system error number: refusals, a missing path, and a shortage of memory
// or descriptors each have their own; everything else is an I/O error.
int32_t keychain_status_for_error(int error);

void keychain_data_free(keychain_data* data);
