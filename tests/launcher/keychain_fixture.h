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
        add_trusted(store(), name, data);
    }
    // Adds an item the way the launcher does: readable by the running program alone.
    static void add_trusted(keychain* to, const char* name, const std::string& data) {
        std::string me = self(), s = service(name), a = account();
        const char* apps[] = {me.c_str()};
        keychain_access* access = nullptr;
        ASSERT_EQ(keychain_access_create(s.c_str(), apps, 1, &access), 0);
        keychain_new_item item{{KEYCHAIN_GENERIC_PASSWORD, s.c_str(), a.c_str()},
                               s.c_str(),
                               data.data(),
                               data.size(),
                               access};
        ASSERT_EQ(keychain_store_add(to, &item), 0);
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

    // Another launcher's work, done between two keychain calls of the code under test: at the
    // call number `k` (from 1) of keychain_api from now on, it forgets the install secret and
    // makes NEXT_SECRET with its record of list version 0, as forget-secret and a first start
    // do. It does so only when the code under test holds nothing of the keychain then: a
    // launcher that found it held would wait for the hold to end.
    static void interleave_another_launcher_at(int k) {
        calls_before_turn = k;
        turn_came = false;
        keychain_calls& c = keychain_api;
        c.open = [](const char* p, keychain** o) { return turn(), keychain_store_open(p, o); };
        c.find = [](keychain* kc, const keychain_query* q, keychain_matches* m) {
            return turn(), keychain_store_find(kc, q, m);
        };
        c.copy_dates = [](keychain* kc, keychain_item i, keychain_dates* d) {
            return turn(), keychain_store_copy_dates(kc, i, d);
        };
        c.copy_data = [](keychain* kc, keychain_item i, keychain_data* d) {
            return turn(), keychain_store_copy_data(kc, i, d);
        };
        c.add = [](keychain* kc, const keychain_new_item* i) {
            return turn(), keychain_store_add(kc, i);
        };
        c.update_data = [](keychain* kc, const keychain_query* q, const void* d, size_t n) {
            return turn(), keychain_store_update_data(kc, q, d, n);
        };
        c.copy_access = [](keychain* kc, keychain_item i, keychain_access** a) {
            return turn(), keychain_store_copy_access(kc, i, a);
        };
        c.begin_exclusive = [](keychain* kc) { return turn(), keychain_store_begin_exclusive(kc); };
        c.end_exclusive = [](keychain* kc, bool commit) {
            return turn(), keychain_store_end_exclusive(kc, commit);
        };
        c.begin_read = [](keychain* kc) { return turn(), keychain_store_begin_read(kc); };
        c.end_read = [](keychain* kc) { return turn(), keychain_store_end_read(kc); };
    }
    // Whether the code under test made at least `k` calls (its turn came, acted on or not).
    static bool another_launcher_came() { return turn_came; }
    inline static const std::string NEXT_SECRET = std::string(SECRET_SIZE, 'n');

    void clear() { sql("DELETE FROM items; DELETE FROM acl; DELETE FROM acl_application"); }

    std::string root;
    keychain* kc = nullptr;

  private:
    inline static int calls_before_turn = 0;
    inline static bool turn_came = false;

    static void turn() {
        if (calls_before_turn == 0 || --calls_before_turn != 0) return;
        turn_came = true;
        if (!keychain_is_free()) return;
        keychain* other = nullptr;
        ASSERT_EQ(keychain_store_open(login_keychain, &other), 0);
        ASSERT_EQ(keychain_store_begin_exclusive(other), 0);
        // A keychain holds other items too: the new ones do not take the old ones' places.
        add_trusted(other, "item of another program", "x");
        for (const char* name : ITEM_NAMES) {
            std::string s = service(name), a = account();
            keychain_query q{KEYCHAIN_GENERIC_PASSWORD, s.c_str(), a.c_str()};
            int32_t deleted = keychain_store_delete(other, &q);
            EXPECT_TRUE(deleted == 0 || deleted == KEYCHAIN_ITEM_NOT_FOUND) << deleted;
        }
        char record[RECORD_SIZE];
        ASSERT_EQ(
            version_record(reinterpret_cast<const unsigned char*>(NEXT_SECRET.data()), 0, record),
            0);
        add_trusted(other, INSTALL_SECRET, NEXT_SECRET);
        add_trusted(other, INSTALL_LIST_VERSION, record);
        ASSERT_EQ(keychain_store_end_exclusive(other, true), 0);
        keychain_store_release(other);
    }
    // Whether no connection, in this process or another, holds or reads the keychain now.
    static bool keychain_is_free() {
        sqlite3* probe = nullptr;
        EXPECT_EQ(sqlite3_open(login_keychain, &probe), SQLITE_OK);
        bool unheld =
            sqlite3_exec(probe, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (unheld) {
            EXPECT_EQ(sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        sqlite3_close(probe);
        return unheld;
    }
};
