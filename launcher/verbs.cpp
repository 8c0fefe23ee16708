#include "verbs.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "keychain_items.h"
#include "launcher_state.h"
#include "question_dialog.h"

namespace {

const char DIALOG_TITLE[] = "Mirel";
const char DIALOG_MESSAGE[] =
    "Remove Mirel's secret from your Keychain? Mirel will forget the folders you added and you "
    "will add them again. Your files are not touched.";
const char USAGE[] = "Mirel: list-version get | raise N\n";
// A record holds at most 18 digits; anything larger could never be read back.
const long long MAX_VERSION = 999999999999999999LL;
const size_t MAX_DIGITS = 18;

enum { FORGET_DONE = 0, FORGET_NOT_DONE = 1, FORGET_NO_KEYCHAIN = 4 };
enum { EX_OK = 0, EX_USAGE = 64, EX_TEMPFAIL = 75 };

// The query for the item `name` of this account, in the caller's buffers.
kc_status item_query(const char* name, char service[SERVICE_SIZE], char account[ACCOUNT_SIZE],
                     keychain_query* query) {
    *query = keychain_query{KEYCHAIN_GENERIC_PASSWORD, service, account};
    return item_names(name, service, account);
}

// Deletes both items; the last failing status (not-found is nothing to do), else 0.
int32_t delete_items(keychain* kc, int* removed) {
    int32_t failed = 0;
    for (const char* name : ITEM_NAMES) {
        char service[SERVICE_SIZE];
        char account[ACCOUNT_SIZE];
        keychain_query query;
        int32_t s = item_query(name, service, account, &query) == KC_OK
                        ? keychain_api.delete_items(kc, &query)
                        : (last_status ? last_status : KEYCHAIN_IO_ERROR);
        if (s == 0)
            ++*removed;
        else if (s != KEYCHAIN_ITEM_NOT_FOUND)
            failed = s;
    }
    return failed;
}

int keychain_failure(kc_status s) {
    fprintf(stderr, "Mirel: list-version: Keychain %s (OSStatus %d)\n", KC_STATUS[s], last_status);
    return EX_TEMPFAIL;
}

// Reads the version from a record that must be exactly what version_record makes for it.
kc_status verify_record(const unsigned char secret[SECRET_SIZE], const keychain_data* data,
                        long long* version) {
    if (data->length < 1 || data->length > RECORD_SIZE - 1) return KC_CHANGED;
    const char* text = reinterpret_cast<const char*>(data->bytes);
    const char* colon = static_cast<const char*>(memchr(text, ':', data->length));
    if (!colon) return KC_CHANGED;
    size_t digits = static_cast<size_t>(colon - text);
    if (digits < 1 || digits > MAX_DIGITS || (text[0] == '0' && digits > 1)) return KC_CHANGED;
    long long n = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) return KC_CHANGED;
        n = n * 10 + (text[i] - '0');
    }
    char expected[RECORD_SIZE];
    if (version_record(secret, n, expected) != 0) return kc_crypto_failure();
    if (strlen(expected) != data->length || memcmp(expected, text, data->length) != 0)
        return KC_CHANGED;
    *version = n;
    return KC_OK;
}

// The install secret (created when missing) and the version its record holds, both read in the
// hold of `kc`, so that the verdict is about one state of the keychain. *keep: as held_secret.
kc_status held_version(keychain* kc, unsigned char secret[SECRET_SIZE], long long* version,
                       bool* keep) {
    kc_status s = held_secret(kc, secret, keep);
    keychain_data data{};
    if (s == KC_OK) s = read_held_item(kc, INSTALL_LIST_VERSION, &data, false);
    // A record missing beside a secret counts as a changed one.
    if (s == KC_MISSING) s = KC_CHANGED;
    if (s == KC_OK) s = verify_record(secret, &data, version);
    keychain_data_free(&data);
    return s;
}

int cannot_update(int32_t status) {
    fprintf(stderr, "Mirel: list-version: cannot update (OSStatus %d)\n", status);
    return EX_TEMPFAIL;
}

// Replaces the record in `kc` with the one for `n`; the exit status, with its message.
int store_version(keychain* kc, const unsigned char secret[SECRET_SIZE], long long n) {
    char record[RECORD_SIZE];
    char service[SERVICE_SIZE];
    char account[ACCOUNT_SIZE];
    keychain_query query;
    if (item_query(INSTALL_LIST_VERSION, service, account, &query) != KC_OK)
        return cannot_update(last_status);
    if (version_record(secret, n, record) != 0) {
        kc_crypto_failure();
        return cannot_update(last_status);
    }
    int32_t s = keychain_api.update_data(kc, &query, record, strlen(record));
    return s == 0 ? EX_OK : cannot_update(s);
}

// In the hold of `kc`: reads the version and, for a raise to `wanted` above it, stores `wanted`
// (*raised). The exit status, with its message; the secret is wiped on every path.
int held_list_version(keychain* kc, bool raise, long long wanted, long long* version, bool* keep,
                      bool* raised) {
    unsigned char secret[SECRET_SIZE];
    kc_status s = held_version(kc, secret, version, keep);
    int rc = s == KC_OK ? EX_OK : keychain_failure(s);
    if (rc == EX_OK && raise && wanted > *version) {
        rc = store_version(kc, secret, wanted);
        *raised = rc == EX_OK;
        if (*raised) *version = wanted;
    }
    wipe(secret, sizeof secret);
    return rc;
}

int print_version(long long version) {
    printf("%lld\n", version);
    fflush(stdout);
    return EX_OK;
}

int usage(void) {
    fputs(USAGE, stderr);
    return EX_USAGE;
}

}  // namespace

int forget_secret(void) {
    if (question_dialog(DIALOG_TITLE, DIALOG_MESSAGE, "Remove", "Cancel") != DIALOG_CONFIRMED)
        return FORGET_NOT_DONE;
    // Prompts stay as the system has them: the user is at the keyboard.
    keychain* kc = nullptr;
    int32_t s = keychain_api.open(login_keychain, &kc);
    if (s != 0) last_status = s;
    if (s != 0 || !kc) return FORGET_NO_KEYCHAIN;
    // Both items go in one exclusive hold, or neither does: a record left behind without its
    // secret would never verify under the next one.
    int removed = 0;
    int32_t failed = keychain_api.begin_exclusive(kc);
    if (failed == 0) {
        failed = delete_items(kc, &removed);
        int32_t ended = keychain_api.end_exclusive(kc, failed == 0);
        if (failed == 0) failed = ended;
    }
    keychain_api.release(kc);
    if (failed != 0) {
        fprintf(stderr, "Mirel: cannot delete the install secret (OSStatus %d)\n", failed);
        return FORGET_NOT_DONE;
    }
    puts(removed ? "Mirel: install secret removed from the Keychain"
                 : "Mirel: no install secret in the Keychain");
    fflush(stdout);
    return FORGET_DONE;
}

int list_version(int argc, char** argv) {
    keychain_api.set_user_interaction_allowed(false);
    bool raise = argc >= 4 && strcmp(argv[2], "raise") == 0;
    bool get = argc >= 3 && strcmp(argv[2], "get") == 0;
    if (!raise && !get) return usage();
    long long wanted = raise ? strtoll(argv[3], nullptr, 10) : 0;
    if (wanted > MAX_VERSION) return usage();
    // Reading, comparing and updating are one hold of the keychain: concurrent raises queue up,
    // none undoes a larger one, and no change of another launcher falls in between.
    keychain* kc = nullptr;
    kc_status s = hold_login_keychain(&kc);
    if (s != KC_OK) return keychain_failure(s);
    long long version = 0;
    bool keep = true;
    bool raised = false;
    int rc = held_list_version(kc, raise, wanted, &version, &keep, &raised);
    int32_t ended = release_login_keychain(kc, keep);
    if (ended != 0 && rc == EX_OK)
        rc = raised ? cannot_update(ended) : keychain_failure(kc_map_status(ended));
    return rc == EX_OK ? print_version(version) : rc;
}
