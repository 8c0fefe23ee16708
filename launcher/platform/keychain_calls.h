// Every keychain call goes through this table, so a test can put a fake in place of one call
// (a status the real store cannot be made to answer) and keep the rest real.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "keychain_store.h"

struct keychain_calls {
    int32_t (*open)(const char* path, keychain** out);
    void (*release)(keychain* keychain);
    int32_t (*find)(keychain* keychain, const keychain_query* query, keychain_matches* out);
    int32_t (*copy_dates)(keychain* keychain, keychain_item item, keychain_dates* out);
    int32_t (*copy_data)(keychain* keychain, keychain_item item, keychain_data* out);
    int32_t (*add)(keychain* keychain, const keychain_new_item* item);
    int32_t (*update_data)(keychain* keychain, const keychain_query* query, const void* data,
                           size_t length);
    int32_t (*delete_items)(keychain* keychain, const keychain_query* query);
    int32_t (*copy_access)(keychain* keychain, keychain_item item, keychain_access** out);
    int32_t (*begin_exclusive)(keychain* keychain);
    int32_t (*end_exclusive)(keychain* keychain, bool commit);
    int32_t (*begin_read)(keychain* keychain);
    int32_t (*end_read)(keychain* keychain);
    void (*set_user_interaction_allowed)(bool allowed);
    // The running program's identity for access lists (a status code).
    int32_t (*running_application)(char* out, size_t size);
};

extern keychain_calls keychain_api;
// The real store's calls, for restoring the table.
extern const keychain_calls KEYCHAIN_STORE_CALLS;
