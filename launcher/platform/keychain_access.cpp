/*
 * Builds, queries and frees keychain access objects: a heap-owned descriptor plus a growable array
 * of entries, each owning its authorization string and copies of the application identities.
 * keychain_access_create builds the one-entry decrypt object, keychain_access_trusts matches an
 * entry by authorization and then by identity, and keychain_access_free releases everything,
 * partly built entries included.
 */
#include "keychain_access.h"

#include <stdlib.h>
#include <string.h>

#include "keychain_store.h"

const char KEYCHAIN_AUTHORIZATION_DECRYPT[] = "decrypt";

keychain_access* keychain_access_new(const char* descriptor) {
    keychain_access* access = static_cast<keychain_access*>(calloc(1, sizeof(keychain_access)));
    if (!access) return nullptr;
    // A null descriptor is stored as an empty string, so the field is never null once construction
    // succeeds.
    access->descriptor = strdup(descriptor ? descriptor : "");
    if (!access->descriptor) {
        free(access);
        return nullptr;
    }
    return access;
}

int keychain_access_add_entry(keychain_access* access, const char* authorization,
                              const char* const* applications, size_t count) {
    keychain_acl* grown = static_cast<keychain_acl*>(
        realloc(access->entries, (access->entry_count + 1) * sizeof(keychain_acl)));
    if (!grown) return -1;
    access->entries = grown;
    keychain_acl* entry = &grown[access->entry_count];
    *entry = keychain_acl{};
    ++access->entry_count;
    entry->authorization = strdup(authorization);
    entry->any_application = applications == nullptr;
    if (!entry->authorization) return -1;
    // A non-null list with count 0 yields an entry that trusts no application.
    if (!applications || count == 0) return 0;
    entry->applications = static_cast<char**>(calloc(count, sizeof(char*)));
    if (!entry->applications) return -1;
    for (size_t i = 0; i < count; ++i) {
        entry->applications[i] = strdup(applications[i]);
        if (!entry->applications[i]) return -1;
        entry->application_count = i + 1;
    }
    return 0;
}

int32_t keychain_access_create(const char* descriptor, const char* const* applications,
                               size_t count, keychain_access** out) {
    *out = keychain_access_new(descriptor);
    // A null `applications` is replaced by this non-null list, so the entry trusts only listed
    // identities (none when count is 0) and never any application.
    static const char* const none[1] = {nullptr};
    if (*out && keychain_access_add_entry(*out, KEYCHAIN_AUTHORIZATION_DECRYPT,
                                          applications ? applications : none, count) == 0)
        return 0;
    // On any failure the partial object is freed, *out is reset to null and KEYCHAIN_IO_ERROR is
    // returned.
    keychain_access_free(*out);
    *out = nullptr;
    return KEYCHAIN_IO_ERROR;
}

bool keychain_access_trusts(const keychain_access* access, const char* authorization,
                            const char* identity) {
    for (size_t i = 0; i < access->entry_count; ++i) {
        const keychain_acl* entry = &access->entries[i];
        if (strcmp(entry->authorization, authorization) != 0) continue;
        if (entry->any_application) return true;
        for (size_t j = 0; j < entry->application_count; ++j)
            if (strcmp(entry->applications[j], identity) == 0) return true;
    }
    return false;
}

void keychain_access_free(keychain_access* access) {
    if (!access) return;
    for (size_t i = 0; i < access->entry_count; ++i) {
        keychain_acl* entry = &access->entries[i];
        for (size_t j = 0; j < entry->application_count; ++j) free(entry->applications[j]);
        free(entry->applications);
        free(entry->authorization);
    }
    free(access->entries);
    free(access->descriptor);
    free(access);
}
