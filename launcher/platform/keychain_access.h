// Access objects of keychain items: a descriptor and entries that each name an authorization
// and the applications trusted for it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The authorization of access entries that govern reading an item's data.
extern const char KEYCHAIN_AUTHORIZATION_DECRYPT[];

// One access entry. any_application set: every application is trusted (the list is absent);
// otherwise exactly the listed identities, maybe none.
struct keychain_acl {
    char* authorization;
    bool any_application;
    size_t application_count;
    char** applications;
};

struct keychain_access {
    char* descriptor;
    size_t entry_count;
    keychain_acl* entries;
};

// A new access object with `descriptor` and no entries; nullptr when memory runs out.
keychain_access* keychain_access_new(const char* descriptor);
// Appends an entry; `applications` null means any application. 0, or -1 when memory runs out.
int keychain_access_add_entry(keychain_access* access, const char* authorization,
                              const char* const* applications, size_t count);
// An access object with one decrypt entry trusting exactly `applications`; a status code.
int32_t keychain_access_create(const char* descriptor, const char* const* applications,
                               size_t count, keychain_access** out);
// Whether some entry for `authorization` trusts the application `identity`.
bool keychain_access_trusts(const keychain_access* access, const char* authorization,
                            const char* identity);
void keychain_access_free(keychain_access* access);
