/*
 * Fills the keychain call table with the store functions and the running application's identity
 * lookup; keychain_api is initialised as a copy of that table.
 */
#include "keychain_calls.h"

#include "trusted_application.h"

namespace {

// Maps any nonzero result to KEYCHAIN_IO_ERROR, the status code the table's callers expect.
int32_t running_application(char* out, size_t size) {
    return running_application_identity(out, size) == 0 ? 0 : KEYCHAIN_IO_ERROR;
}

}  // namespace

const keychain_calls KEYCHAIN_STORE_CALLS = {
    keychain_store_open,          keychain_store_release,
    keychain_store_find,          keychain_store_copy_dates,
    keychain_store_copy_data,     keychain_store_add,
    keychain_store_update_data,   keychain_store_delete,
    keychain_store_copy_access,   keychain_store_begin_exclusive,
    keychain_store_end_exclusive, keychain_store_begin_read,
    keychain_store_end_read,      keychain_store_set_user_interaction_allowed,
    running_application,
};

keychain_calls keychain_api = KEYCHAIN_STORE_CALLS;
