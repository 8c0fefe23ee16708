// A temporary account for keychain tests: its own home paths and a real keychain file.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "keychain_calls.h"
#include "keychain_items.h"
#include "launcher_state.h"
#include "trusted_application.h"

class KeychainAccount : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/keychain-account-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        snprintf(default_home, sizeof default_home, "%s/Library/Application Support/Mirel",
                 pattern);
        snprintf(login_keychain, sizeof login_keychain, "%s/Library/Keychains/login.keychain-db",
                 pattern);
        unsetenv("MIREL_HOME");
        last_status = 0;
        keychain_api = KEYCHAIN_STORE_CALLS;
        keychain_store_set_user_interaction_allowed(true);
    }
    void TearDown() override {
        keychain_api = KEYCHAIN_STORE_CALLS;
        if (kc) keychain_store_release(kc);
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    keychain* store() {
        if (!kc) {
            EXPECT_EQ(keychain_store_open(login_keychain, &kc), 0);
            // The first search lays out the new file.
            keychain_query q{KEYCHAIN_GENERIC_PASSWORD, "", ""};
            keychain_matches matches{};
            EXPECT_EQ(keychain_store_find(kc, &q, &matches), KEYCHAIN_ITEM_NOT_FOUND);
        }
        return kc;
    }
    static std::string service(const char* name) {
        char out[SERVICE_SIZE];
        EXPECT_EQ(item_service(name, out), KC_OK);
        return out;
    }
    static std::string account() {
        char out[ACCOUNT_SIZE];
        item_account(out);
        return out;
    }
    static std::string self() {
        char identity[PATH_MAX];
        EXPECT_EQ(running_application_identity(identity, sizeof identity), 0);
        return identity;
    }
    // Adds an item the way some program might have, with the access object given.
    void seed(const char* name, const std::string& data, const keychain_access* access) {
        std::string s = service(name), a = account();
        keychain_new_item item{{KEYCHAIN_GENERIC_PASSWORD, s.c_str(), a.c_str()},
                               s.c_str(),
                               data.data(),
                               data.size(),
                               access};
        ASSERT_EQ(keychain_store_add(store(), &item), 0);
    }
    void seed_trusted(const char* name, const std::string& data) {
        std::string me = self();
        const char* apps[] = {me.c_str()};
        keychain_access* access = nullptr;
        ASSERT_EQ(keychain_access_create("x", apps, 1, &access), 0);
        seed(name, data, access);
        keychain_access_free(access);
    }
    size_t count(const char* name) {
        std::string s = service(name), a = account();
        keychain_query q{KEYCHAIN_GENERIC_PASSWORD, s.c_str(), a.c_str()};
        keychain_matches matches{};
        int32_t rc = keychain_store_find(store(), &q, &matches);
        EXPECT_TRUE(rc == 0 || rc == KEYCHAIN_ITEM_NOT_FOUND) << rc;
        return matches.count;
    }
    // The stored bytes, read past every check.
    std::string stored(const char* name) {
        return query_text("SELECT data FROM items WHERE service='" + service(name) + "'");
    }
    std::string query_text(const std::string& sql) {
        store();
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(login_keychain, &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW)
            out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    void sql(const std::string& text) {
        store();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(login_keychain, &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
        sqlite3_close(db);
    }

    void clear() { sql("DELETE FROM items; DELETE FROM acl; DELETE FROM acl_application"); }

    std::string root;
    keychain* kc = nullptr;
};
