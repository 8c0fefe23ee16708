#include "keychain_items.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "launcher_state.h"
#include "trusted_application.h"

const char* const KC_STATUS[5] = {"ok", "denied", "changed", "error", "missing"};
int32_t last_status;

const char INSTALL_SECRET[] = "install secret";
const char INSTALL_LIST_VERSION[] = "install list version";
const char* const ITEM_NAMES[2] = {INSTALL_SECRET, INSTALL_LIST_VERSION};

namespace {

const char DEFAULT_BUNDLE_IDENTIFIER[] = "com.mirel.Mirel";
// Domain separation for the key that signs list-version records. Records made under one label
// verify only under the same label: never change it.
const char LIST_VERSION_LABEL[] = "mirel list-version v1";
static_assert(sizeof LIST_VERSION_LABEL - 1 == 21, "the label is 21 bytes");

// Every access entry for decrypting must list applications, and only the running program.
kc_status check_access(keychain* kc, keychain_item item) {
    char self[PATH_MAX];
    keychain_access* access = nullptr;
    if (keychain_api.copy_access(kc, item, &access) != 0 || !access) return KC_CHANGED;
    kc_status rc = KC_CHANGED;
    size_t decrypt_entries = 0;
    if (keychain_api.running_application(self, sizeof self) == 0) {
        rc = KC_OK;
        for (size_t i = 0; i < access->entry_count && rc == KC_OK; ++i) {
            const keychain_acl* entry = &access->entries[i];
            if (strcmp(entry->authorization, KEYCHAIN_AUTHORIZATION_DECRYPT) != 0) continue;
            ++decrypt_entries;
            if (entry->any_application) rc = KC_CHANGED;
            for (size_t j = 0; j < entry->application_count && rc == KC_OK; ++j)
                if (strcmp(entry->applications[j], self) != 0) rc = KC_CHANGED;
        }
        if (decrypt_entries == 0) rc = KC_CHANGED;
    }
    keychain_access_free(access);
    return rc;
}

kc_status check_dates_equal(keychain* kc, keychain_item item) {
    keychain_dates dates{};
    if (keychain_api.copy_dates(kc, item, &dates) != 0) return KC_CHANGED;
    if (!dates.has_created || !dates.has_modified || dates.created != dates.modified)
        return KC_CHANGED;
    return KC_OK;
}

// Adds the item `service` with `bytes`, readable by the running program only; a status code.
int32_t add_item(keychain* kc, const char* service, const char* account, const void* bytes,
                 size_t length) {
    char self[PATH_MAX];
    int32_t s = keychain_api.running_application(self, sizeof self);
    if (s != 0) return s;
    const char* const trusted[] = {self};
    keychain_access* access = nullptr;
    s = keychain_access_create(service, trusted, 1, &access);
    if (s != 0) return s;
    keychain_new_item item{
        {KEYCHAIN_GENERIC_PASSWORD, service, account}, service, bytes, length, access};
    s = keychain_api.add(kc, &item);
    keychain_access_free(access);
    return s;
}

// Opens login_keychain, noting a failing status.
kc_status open_login_keychain(keychain** kc) {
    *kc = nullptr;
    int32_t s = keychain_api.open(login_keychain, kc);
    if (s != 0) {
        last_status = s;
        return KC_ERROR;
    }
    return *kc ? KC_OK : KC_ERROR;
}

// Adds the record of list version 0 under a secret just added, unless a record is there
// already: that one stays as it is, and its read status is the answer.
kc_status add_first_record(keychain* kc, const char* account, const char* record,
                           bool* record_present) {
    char service[SERVICE_SIZE];
    keychain_data old{};
    kc_status rc = item_service(INSTALL_LIST_VERSION, service);
    if (rc == KC_OK) rc = read_item(service, account, kc, &old, false);
    keychain_data_free(&old);
    if (rc == KC_NOT_FOUND) {
        int32_t s = add_item(kc, service, account, record, strlen(record));
        rc = s == 0 ? KC_OK : kc_map_status(s);
    }
    *record_present = rc == KC_OK || rc == KC_CHANGED;
    return rc;
}

// Within an exclusive hold of `kc`: reads the install secret and, when it is missing, adds it
// together with its record of list version 0, so that no reader can see the one without the
// other. When another launcher added a secret first, that one is read. *keep turns false when
// the hold's changes must be rolled back: a secret was added without its record. On KC_OK
// `data` holds the secret.
kc_status read_or_add_secret(keychain* kc, const char* service, const char* account,
                             keychain_data* data, bool* keep) {
    *keep = true;
    kc_status rc = read_item(service, account, kc, data, true);
    if (rc != KC_NOT_FOUND) return rc;
    unsigned char candidate[SECRET_SIZE];
    char record[RECORD_SIZE];
    random_bytes(candidate, sizeof candidate);
    if (version_record(candidate, 0, record) != 0) {
        wipe(candidate, sizeof candidate);
        return kc_crypto_failure();
    }
    int32_t s = add_item(kc, service, account, candidate, sizeof candidate);
    wipe(candidate, sizeof candidate);
    bool created = s == 0;
    rc = s == 0 || s == KEYCHAIN_DUPLICATE_ITEM ? read_item(service, account, kc, data, true)
                                                : kc_map_status(s);
    if (rc == KC_NOT_FOUND) rc = KC_ERROR;
    bool record_present = false;
    if (created && rc == KC_OK) rc = add_first_record(kc, account, record, &record_present);
    *keep = !created || record_present;
    if (rc != KC_OK) keychain_data_free(data);
    return rc;
}

// read_or_add_secret in an exclusive hold of its own.
kc_status create_secret(keychain* kc, const char* service, const char* account,
                        keychain_data* data) {
    int32_t s = keychain_api.begin_exclusive(kc);
    if (s != 0) return kc_map_status(s);
    bool keep = true;
    kc_status rc = read_or_add_secret(kc, service, account, data, &keep);
    s = keychain_api.end_exclusive(kc, keep);
    if (s != 0 && rc == KC_OK) {
        keychain_data_free(data);
        rc = kc_map_status(s);
    }
    return rc;
}

// read_item in one view of `kc`: what it checks is what it reads, whoever changes the keychain.
kc_status read_item_in_view(const char* service, const char* account, keychain* kc,
                            keychain_data* data, bool check_dates) {
    int32_t s = keychain_api.begin_read(kc);
    if (s != 0) return kc_map_status(s);
    kc_status rc = read_item(service, account, kc, data, check_dates);
    s = keychain_api.end_read(kc);
    if (s != 0 && rc == KC_OK) {
        keychain_data_free(data);
        rc = kc_map_status(s);
    }
    return rc;
}

// The install secret of this account; when it is absent and `create` is set, creates it with
// its record. KC_MISSING when nothing is there.
kc_status read_or_create_secret(keychain_data* data, bool create) {
    keychain* kc = nullptr;
    kc_status rc = open_login_keychain(&kc);
    if (rc != KC_OK) return rc;
    char service[SERVICE_SIZE];
    char account[ACCOUNT_SIZE];
    rc = item_names(INSTALL_SECRET, service, account);
    if (rc == KC_OK) rc = read_item_in_view(service, account, kc, data, true);
    if (rc == KC_NOT_FOUND && create) rc = create_secret(kc, service, account, data);
    keychain_api.release(kc);
    return rc == KC_NOT_FOUND ? KC_MISSING : rc;
}

// Copies the 32 bytes of a secret that `rc` says was read into `key`, and frees `data`.
kc_status take_secret(kc_status rc, keychain_data* data, unsigned char key[SECRET_SIZE]) {
    if (rc == KC_OK && data->length == SECRET_SIZE)
        memcpy(key, data->bytes, SECRET_SIZE);
    else if (rc == KC_OK)
        rc = KC_CHANGED;
    keychain_data_free(data);
    return rc;
}

}  // namespace

kc_status kc_crypto_failure(void) {
    return kc_map_status(keychain_status_for_error(errno ? errno : ENOMEM));
}

kc_status kc_map_status(int32_t status) {
    last_status = status;
    switch (status) {
        case KEYCHAIN_INTERACTION_REQUIRED:
        case KEYCHAIN_INTERACTION_NOT_ALLOWED:
        case KEYCHAIN_AUTH_FAILED:
        case KEYCHAIN_USER_CANCELED:
            return KC_DENIED;
        default:
            return KC_ERROR;
    }
}

kc_status item_service(const char* name, char out[SERVICE_SIZE]) {
    // Read once per run: the bundle does not change under a running launcher, and a later read
    // could meet a shortage that an earlier one did not.
    static char identifier[256];
    if (!identifier[0]) {
        int rc = main_bundle_identifier(identifier, sizeof identifier);
        if (rc == BUNDLE_UNREADABLE) {
            identifier[0] = '\0';
            return kc_map_status(keychain_status_for_error(errno));
        }
        if (rc != 0) snprintf(identifier, sizeof identifier, "%s", DEFAULT_BUNDLE_IDENTIFIER);
    }
    int n = snprintf(out, SERVICE_SIZE, "%s %s", identifier, name);
    return n < 0 || n >= SERVICE_SIZE ? KC_ERROR : KC_OK;
}

void item_account(char out[ACCOUNT_SIZE]) {
    const char* home = getenv("MIREL_HOME");
    snprintf(out, ACCOUNT_SIZE, "%s", home && home[0] ? home : default_home);
    size_t length = strlen(out);
    while (length >= 2 && out[length - 1] == '/') out[--length] = '\0';
}

kc_status item_names(const char* name, char service[SERVICE_SIZE], char account[ACCOUNT_SIZE]) {
    item_account(account);
    return item_service(name, service);
}

kc_status read_item(const char* service, const char* account, keychain* kc, keychain_data* data,
                    bool check_dates) {
    keychain_query query{KEYCHAIN_GENERIC_PASSWORD, service, account};
    keychain_matches matches{};
    int32_t s = keychain_api.find(kc, &query, &matches);
    if (s == KEYCHAIN_ITEM_NOT_FOUND) return KC_NOT_FOUND;
    if (s != 0) return kc_map_status(s);
    if (matches.count != 1) return KC_CHANGED;
    keychain_item item = matches.items[0];
    kc_status rc = check_access(kc, item);
    if (rc == KC_OK && check_dates) rc = check_dates_equal(kc, item);
    if (rc != KC_OK) return rc;
    s = keychain_api.copy_data(kc, item, data);
    return s == 0 ? KC_OK : kc_map_status(s);
}

kc_status secret_raw(unsigned char key[SECRET_SIZE], bool create) {
    keychain_data data{};
    kc_status rc = read_or_create_secret(&data, create);
    return take_secret(rc, &data, key);
}

kc_status hold_login_keychain(keychain** kc) {
    kc_status rc = open_login_keychain(kc);
    if (rc != KC_OK) return rc;
    int32_t s = keychain_api.begin_exclusive(*kc);
    if (s == 0) return KC_OK;
    keychain_api.release(*kc);
    *kc = nullptr;
    return kc_map_status(s);
}

int32_t release_login_keychain(keychain* kc, bool commit) {
    int32_t s = keychain_api.end_exclusive(kc, commit);
    keychain_api.release(kc);
    return s;
}

kc_status held_secret(keychain* kc, unsigned char key[SECRET_SIZE], bool* keep) {
    char service[SERVICE_SIZE];
    char account[ACCOUNT_SIZE];
    keychain_data data{};
    *keep = true;
    kc_status rc = item_names(INSTALL_SECRET, service, account);
    if (rc == KC_OK) rc = read_or_add_secret(kc, service, account, &data, keep);
    return take_secret(rc, &data, key);
}

kc_status read_held_item(keychain* kc, const char* name, keychain_data* data, bool check_dates) {
    char service[SERVICE_SIZE];
    char account[ACCOUNT_SIZE];
    kc_status rc = item_names(name, service, account);
    if (rc == KC_OK) rc = read_item(service, account, kc, data, check_dates);
    return rc == KC_NOT_FOUND ? KC_MISSING : rc;
}

void hex_encode(const unsigned char* bytes, size_t length, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * length] = '\0';
}

int version_record(const unsigned char secret[SECRET_SIZE], long long n, char out[RECORD_SIZE]) {
    unsigned char key[HMAC_SHA256_SIZE];
    unsigned char digest[HMAC_SHA256_SIZE];
    char text[24];
    int length = snprintf(text, sizeof text, "%lld", n);
    int rc =
        hmac_sha256(secret, SECRET_SIZE, LIST_VERSION_LABEL, sizeof LIST_VERSION_LABEL - 1, key);
    if (rc == 0) rc = hmac_sha256(key, sizeof key, text, static_cast<size_t>(length), digest);
    wipe(key, sizeof key);
    out[0] = '\0';
    if (rc != 0) return -1;
    memcpy(out, text, static_cast<size_t>(length));
    out[length] = ':';
    hex_encode(digest, sizeof digest, out + length + 1);
    return 0;
}
