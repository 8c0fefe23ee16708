#include "keychain_items.h"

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

}  // namespace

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

int item_service(const char* name, char out[SERVICE_SIZE]) {
    char identifier[256];
    if (main_bundle_identifier(identifier, sizeof identifier) != 0)
        snprintf(identifier, sizeof identifier, "%s", DEFAULT_BUNDLE_IDENTIFIER);
    int n = snprintf(out, SERVICE_SIZE, "%s %s", identifier, name);
    return n < 0 || n >= SERVICE_SIZE ? -1 : 0;
}

void item_account(char out[ACCOUNT_SIZE]) {
    const char* home = getenv("MIREL_HOME");
    snprintf(out, ACCOUNT_SIZE, "%s", home && home[0] ? home : default_home);
    size_t length = strlen(out);
    while (length >= 2 && out[length - 1] == '/') out[--length] = '\0';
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

kc_status get_or_create(const char* name, const void* bytes, size_t length, keychain_data* data,
                        bool check_dates, bool* created) {
    keychain* kc = nullptr;
    kc_status rc = open_login_keychain(&kc);
    if (rc != KC_OK) return rc;
    char service[SERVICE_SIZE];
    char account[ACCOUNT_SIZE];
    item_account(account);
    if (item_service(name, service) != 0) rc = KC_ERROR;
    if (rc == KC_OK) rc = read_item(service, account, kc, data, check_dates);
    if (rc == KC_NOT_FOUND && !created) rc = KC_MISSING;
    if (rc == KC_NOT_FOUND) {
        int32_t s = add_item(kc, service, account, bytes, length);
        *created = s == 0;
        if (s == 0 || s == KEYCHAIN_DUPLICATE_ITEM) {
            // Another launcher may have added it meanwhile: judge whatever is there now.
            rc = read_item(service, account, kc, data, check_dates);
            if (rc == KC_NOT_FOUND) rc = KC_ERROR;
        } else {
            rc = kc_map_status(s);
        }
    }
    keychain_api.release(kc);
    return rc;
}

kc_status secret_raw(unsigned char key[SECRET_SIZE], bool create) {
    unsigned char candidate[SECRET_SIZE];
    random_bytes(candidate, sizeof candidate);
    keychain_data data{};
    bool created = false;
    kc_status rc = get_or_create(INSTALL_SECRET, candidate, sizeof candidate, &data, true,
                                 create ? &created : nullptr);
    wipe(candidate, sizeof candidate);
    bool copied = false;
    if (rc == KC_OK && data.length == SECRET_SIZE) {
        memcpy(key, data.bytes, SECRET_SIZE);
        copied = true;
    } else if (rc == KC_OK) {
        rc = KC_CHANGED;
    }
    keychain_data_free(&data);
    if (!created || !copied) return rc;
    // A new secret starts at list version 0; an older record, if any, is left as it is.
    char record[RECORD_SIZE];
    if (version_record(key, 0, record) != 0) return KC_ERROR;
    keychain_data stored{};
    bool record_created = false;
    rc = get_or_create(INSTALL_LIST_VERSION, record, strlen(record), &stored, false,
                       &record_created);
    keychain_data_free(&stored);
    return rc;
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
