// The launcher's two keychain items and the outcome of every keychain operation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "keychain_calls.h"

enum kc_status { KC_OK, KC_DENIED, KC_CHANGED, KC_ERROR, KC_MISSING, KC_NOT_FOUND };

// Words for every member but KC_NOT_FOUND, in member order.
extern const char* const KC_STATUS[5];

// Platform status of the last failing keychain call; 0 until one fails.
extern int32_t last_status;

// The item names, in the order forget-secret removes them.
extern const char INSTALL_SECRET[];
extern const char INSTALL_LIST_VERSION[];
extern const char* const ITEM_NAMES[2];

enum { SECRET_SIZE = 32, SERVICE_SIZE = 512, ACCOUNT_SIZE = 1024, RECORD_SIZE = 128 };

// Stores `status` in last_status; KC_DENIED for the refusals and cancellations, else KC_ERROR.
kc_status kc_map_status(int32_t status);

// A digest of the keychain's that could not be computed (hmac_sha256 failed): its library or
// the memory for it was missing. Notes the shortage's status in last_status; KC_ERROR.
kc_status kc_crypto_failure(void);

// "<bundle identifier> <name>"; KC_OK, or KC_ERROR when it does not fit or the bundle's
// identifier could not be read for want of descriptors or memory (noted in last_status).
kc_status item_service(const char* name, char out[SERVICE_SIZE]);
// MIREL_HOME when set and not empty, else default_home, without trailing slashes.
void item_account(char out[ACCOUNT_SIZE]);
// Both names of the item `name` of this account: item_service and item_account.
kc_status item_names(const char* name, char service[SERVICE_SIZE], char account[ACCOUNT_SIZE]);

// Finds the one trusted item with `service` and `account` in `kc` and hands out its data (the
// caller frees it) on KC_OK. check_dates: the item must never have been modified.
kc_status read_item(const char* service, const char* account, keychain* kc, keychain_data* data,
                    bool check_dates);

// The install secret into `key`. When it is missing and `create` is set, it is created together
// with the record of list version 0 under it, both or neither. The secret is read in one view
// of the keychain, so a concurrent change is seen whole or not at all.
kc_status secret_raw(unsigned char key[SECRET_SIZE], bool create);

// The login keychain held for this process alone (keychain_store_begin_exclusive): what is read
// in the hold stays true until it ends, and its changes take effect together. KC_OK, or the
// failure of the open (KC_ERROR) or of the hold (mapped); on KC_OK end it with
// release_login_keychain, which answers the end's status code.
kc_status hold_login_keychain(keychain** kc);
int32_t release_login_keychain(keychain* kc, bool commit);
// In the hold of `kc`: the install secret into `key`, created with the record of list version 0
// when it is missing. *keep turns false when the hold must be rolled back rather than committed
// (a secret would stand without its record).
kc_status held_secret(keychain* kc, unsigned char key[SECRET_SIZE], bool* keep);
// In the hold of `kc`: the item `name` of this account (the caller frees the data on KC_OK);
// KC_MISSING when there is none.
kc_status read_held_item(keychain* kc, const char* name, keychain_data* data, bool check_dates);

// The list-version record for `n` under `secret`: "<n>:<64 hex digits>". 0, or -1 when the
// digest cannot be computed.
int version_record(const unsigned char secret[SECRET_SIZE], long long n, char out[RECORD_SIZE]);

// Writes the lowercase hexadecimal form of `length` bytes and a terminator into `out`.
void hex_encode(const unsigned char* bytes, size_t length, char* out);
