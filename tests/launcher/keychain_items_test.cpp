// The install secret and list-version items on a real keychain file, with single calls
// replaced by fakes where a status cannot be produced for real.
#include "keychain_items.h"

#include <string>

#include "keychain_fixture.h"

namespace {

std::string bytes(const unsigned char* key, size_t length = SECRET_SIZE) {
    return std::string(reinterpret_cast<const char*>(key), length);
}

std::string record(const unsigned char* key, long long n) {
    char out[RECORD_SIZE];
    EXPECT_EQ(version_record(key, n, out), 0);
    return out;
}

using Items = KeychainAccount;

// With creation allowed, the first call on an empty keychain makes both items. The secret is
// stored as the raw key bytes and the list version as the record for number 0. The secret's label
// and access descriptor columns both hold its service name. The second call must return the same
// key without adding a second copy of either item.
TEST_F(Items, FirstCallCreatesTheSecretAndListVersionZero) {
    unsigned char key[SECRET_SIZE] = {};
    ASSERT_EQ(secret_raw(key, true), KC_OK);
    EXPECT_EQ(count(INSTALL_SECRET), 1u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 1u);
    EXPECT_EQ(stored(INSTALL_SECRET), bytes(key));
    EXPECT_EQ(stored(INSTALL_LIST_VERSION), record(key, 0));
    EXPECT_EQ(query_text("SELECT label FROM items WHERE service='" + service(INSTALL_SECRET) + "'"),
              "com.mirel.Mirel install secret");
    EXPECT_EQ(query_text("SELECT access_descriptor FROM items WHERE service='" +
                         service(INSTALL_SECRET) + "'"),
              service(INSTALL_SECRET));

    // Reading again after creation goes down the found path, not the create path, so the counts
    // must stay at one.
    unsigned char again[SECRET_SIZE] = {};
    ASSERT_EQ(secret_raw(again, true), KC_OK);
    EXPECT_EQ(bytes(again), bytes(key));
    EXPECT_EQ(count(INSTALL_SECRET), 1u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 1u);
    EXPECT_EQ(last_status, 0);
}

// With creation off, an account with no items reports KC_MISSING and writes nothing, not even the
// list version.
TEST_F(Items, WithoutCreationAFreshAccountIsMissing) {
    unsigned char key[SECRET_SIZE] = {};
    EXPECT_EQ(secret_raw(key, false), KC_MISSING);
    EXPECT_EQ(count(INSTALL_SECRET), 0u);
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);
    EXPECT_EQ(last_status, 0);
}

// Each case seeds a well-formed secret whose access object is built entry by entry. Only a decrypt
// entry listing the running program alone is trusted. An entry with a zero-count list does not
// widen access, but a nullptr list (any application), an extra program or a missing decrypt entry
// does. The count staying at one shows that a changed verdict neither deletes nor replaces the
// item.
TEST_F(Items, AccessEntriesMustTrustOnlyTheRunningProgram) {
    const std::string me = self();
    const char* only_me[] = {me.c_str()};
    const char* me_and_other[] = {me.c_str(), "/usr/bin/other"};
    const char* other[] = {"/usr/bin/other"};
    const char* none[] = {nullptr};
    struct Entry {
        const char* authorization;
        const char* const* apps;  // nullptr: any application
        size_t count;
    };
    struct Case {
        const char* what;
        std::initializer_list<Entry> entries;
        kc_status expected;
    } cases[] = {
        {"only the running program", {{"decrypt", only_me, 1}}, KC_OK},
        {"any application", {{"decrypt", nullptr, 0}}, KC_CHANGED},
        {"an empty list beside the program",
         {{"decrypt", only_me, 1}, {"decrypt", none, 0}},
         KC_OK},
        {"the program and another", {{"decrypt", me_and_other, 2}}, KC_CHANGED},
        {"another program", {{"decrypt", other, 1}}, KC_CHANGED},
        {"no decrypt entry", {{"owner", only_me, 1}}, KC_CHANGED},
        {"a second entry for anyone",
         {{"decrypt", only_me, 1}, {"decrypt", nullptr, 0}},
         KC_CHANGED},
    };
    // Every case starts from an empty keychain, so no item seeded by an earlier case can be found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        keychain_access* access = keychain_access_new("x");
        for (const Entry& e : c.entries)
            ASSERT_EQ(keychain_access_add_entry(access, e.authorization, e.apps, e.count), 0);
        seed(INSTALL_SECRET, std::string(SECRET_SIZE, 'k'), access);
        keychain_access_free(access);
        unsigned char key[SECRET_SIZE] = {};
        // Creation is allowed, yet an untrusted secret yields KC_CHANGED rather than being
        // overwritten.
        EXPECT_EQ(secret_raw(key, true), c.expected);
        EXPECT_EQ(count(INSTALL_SECRET), 1u);
        EXPECT_EQ(last_status, 0);
    }
}

// Each case adds the secret the way the launcher does and then breaks one property with raw SQL.
// The result is always KC_CHANGED, the caller's buffer stays untouched and no list version is
// created. The two length cases need no SQL: the stored length alone must make the item untrusted.
TEST_F(Items, UntrustedItemsAreChangedAndLeftInPlace) {
    struct Case {
        const char* what;
        std::string secret;
        const char* tamper;  // SQL run after seeding
    } cases[] = {
        {"two items", std::string(32, 's'),
         "INSERT INTO items(class, service, account, label, data, created, modified)"
         " SELECT class, service, account, label, data, created, modified FROM items"},
        {"modified since creation", std::string(32, 's'),
         "UPDATE items SET modified = modified + 1"},
        {"no creation date", std::string(32, 's'), "UPDATE items SET created = NULL"},
        {"no modification date", std::string(32, 's'), "UPDATE items SET modified = NULL"},
        {"31 bytes", std::string(31, 's'), nullptr},
        {"33 bytes", std::string(33, 's'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        seed_trusted(INSTALL_SECRET, c.secret);
        if (c.tamper) sql(c.tamper);
        // The key is pre-filled with 0xaa so that any bytes written into it on a changed verdict
        // would show in the comparison below.
        unsigned char key[SECRET_SIZE];
        memset(key, 0xaa, sizeof key);
        EXPECT_EQ(secret_raw(key, true), KC_CHANGED);
        EXPECT_EQ(bytes(key), std::string(SECRET_SIZE, '\xaa'));
        EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);
        EXPECT_EQ(last_status, 0);
    }
}

// The list version's modified date is bumped, which the secret's checks would reject. It still
// reads back as KC_OK through a held keychain, and a name with no item gives KC_MISSING on the
// same hold.
TEST_F(Items, TheListVersionsDatesAreNotCompared) {
    seed_trusted(INSTALL_LIST_VERSION, "record");
    sql("UPDATE items SET modified = modified + 1");
    keychain_data data{};
    keychain* held = nullptr;
    ASSERT_EQ(hold_login_keychain(&held), KC_OK);
    EXPECT_EQ(read_held_item(held, INSTALL_LIST_VERSION, &data, false), KC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.bytes), data.length), "record");
    // The returned data is freed before the same struct is reused for the missing-item read.
    keychain_data_free(&data);
    EXPECT_EQ(read_held_item(held, "no such item", &data, false), KC_MISSING);
    EXPECT_EQ(release_login_keychain(held, false), 0);
}

// k counts up from 1, putting the other launcher's work after each successive keychain call of
// secret_raw. The loop ends once k exceeds the calls made, when the turn never comes, so every gap
// between two calls is tried for both read and create.
TEST_F(Items, ASecretIsReadFromOneStateOfTheKeychain) {
    // Between any two keychain calls, another launcher forgets the secret and makes a new one:
    // the secret read is the old one or the new one, never a verdict on a mix of both.
    const std::string old_secret(SECRET_SIZE, 'o');
    for (bool create : {false, true}) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(std::string(create ? "create" : "read") + ", the other launcher at call " +
                         std::to_string(k));
            clear();
            // The old secret is reseeded each round, because a round where the turn came leaves
            // NEXT_SECRET behind.
            seed_trusted(INSTALL_SECRET, old_secret);
            last_status = 0;
            interleave_another_launcher_at(k);
            unsigned char key[SECRET_SIZE] = {};
            EXPECT_EQ(secret_raw(key, create), KC_OK);
            // The real calls are restored before the checks, so nothing later in this round goes
            // through the counting wrappers.
            keychain_api = KEYCHAIN_STORE_CALLS;
            EXPECT_TRUE(bytes(key) == old_secret || bytes(key) == NEXT_SECRET);
            EXPECT_EQ(last_status, 0);
            if (!another_launcher_came()) break;
        }
    }
}

// With no secret present, creation makes a new one but does not overwrite a list version that
// already exists.
TEST_F(Items, ANewSecretLeavesAnOlderListVersionAlone) {
    seed_trusted(INSTALL_LIST_VERSION, "5:old");
    unsigned char key[SECRET_SIZE] = {};
    EXPECT_EQ(secret_raw(key, true), KC_OK);
    EXPECT_EQ(stored(INSTALL_LIST_VERSION), "5:old");
}

// The fakes are captureless lambdas so they convert to the function pointers in keychain_calls;
// they read the status to return from this global.
int32_t fake_status;

// Each case swaps one call for a fake returning a chosen status. Denial-type statuses give
// KC_DENIED and others give KC_ERROR, both recorded in last_status. When the access object, the
// dates or the program identity cannot be read for the check, the item counts as changed and
// nothing is recorded. Without a secret, the same identity failure during creation is an error. A
// duplicate reported on add with nothing stored is an error with no status kept.
TEST_F(Items, PlatformStatusesMapToOutcomes) {
    using calls = keychain_calls;
    struct Case {
        const char* what;
        void (*install)(calls*);
        int32_t status;
        bool secret_present;
        kc_status expected;
        int32_t expected_last;
    } cases[] = {
#define FAKE(field, ...) \
    [](calls* c) { c->field = [](__VA_ARGS__) -> int32_t { return fake_status; }; }
        {"search: interaction not allowed",
         FAKE(find, keychain*, const keychain_query*, keychain_matches*), -25308, true, KC_DENIED,
         -25308},
        {"search: cancelled", FAKE(find, keychain*, const keychain_query*, keychain_matches*), -128,
         true, KC_DENIED, -128},
        {"search: interaction required",
         FAKE(find, keychain*, const keychain_query*, keychain_matches*), -25315, true, KC_DENIED,
         -25315},
        {"search: auth failed", FAKE(find, keychain*, const keychain_query*, keychain_matches*),
         -25293, true, KC_DENIED, -25293},
        {"search: other", FAKE(find, keychain*, const keychain_query*, keychain_matches*), -36,
         true, KC_ERROR, -36},
        {"data: interaction not allowed", FAKE(copy_data, keychain*, keychain_item, keychain_data*),
         -25308, true, KC_DENIED, -25308},
        {"data: cancelled", FAKE(copy_data, keychain*, keychain_item, keychain_data*), -128, true,
         KC_DENIED, -128},
        {"data: other", FAKE(copy_data, keychain*, keychain_item, keychain_data*), -25295, true,
         KC_ERROR, -25295},
        {"open fails", FAKE(open, const char*, keychain**), -25293, true, KC_ERROR, -25293},
        {"view: the keychain stays held", FAKE(begin_read, keychain*), -36, true, KC_ERROR, -36},
        {"access object unreadable", FAKE(copy_access, keychain*, keychain_item, keychain_access**),
         -25293, true, KC_CHANGED, 0},
        {"dates unreadable", FAKE(copy_dates, keychain*, keychain_item, keychain_dates*), -25293,
         true, KC_CHANGED, 0},
        {"program identity for the check", FAKE(running_application, char*, size_t), -36, true,
         KC_CHANGED, 0},
        {"program identity for creation", FAKE(running_application, char*, size_t), -36, false,
         KC_ERROR, -36},
        {"add: interaction not allowed", FAKE(add, keychain*, const keychain_new_item*), -25308,
         false, KC_DENIED, -25308},
        {"add: other", FAKE(add, keychain*, const keychain_new_item*), -34, false, KC_ERROR, -34},
        {"add: duplicate, yet nothing there", FAKE(add, keychain*, const keychain_new_item*),
         -25299, false, KC_ERROR, 0},
#undef FAKE
    };
    // The previous case's fake is still installed, so the real calls are put back before seeding
    // and clearing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keychain_api = KEYCHAIN_STORE_CALLS;
        clear();
        if (c.secret_present) seed_trusted(INSTALL_SECRET, std::string(SECRET_SIZE, 's'));
        last_status = 0;
        fake_status = c.status;
        // The fake goes in last, after seeding and the status reset, so only secret_raw meets it.
        c.install(&keychain_api);
        unsigned char key[SECRET_SIZE] = {};
        EXPECT_EQ(secret_raw(key, true), c.expected);
        EXPECT_EQ(last_status, c.expected_last);
        keychain_api = KEYCHAIN_STORE_CALLS;
        // No outcome in the table may add or remove an item: the seeded secret stays and no list
        // version appears.
        EXPECT_EQ(count(INSTALL_SECRET), c.secret_present ? 1u : 0u);
        EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);
    }
}

// An open that reports success but yields no keychain is an error, with no platform status to
// record.
TEST_F(Items, AnOpenWithoutAKeychainIsAnError) {
    keychain_api.open = [](const char*, keychain** out) -> int32_t {
        *out = nullptr;
        return 0;
    };
    unsigned char key[SECRET_SIZE] = {};
    EXPECT_EQ(secret_raw(key, true), KC_ERROR);
    EXPECT_EQ(last_status, 0);
}

// The fake add stores a different secret itself, then reports a duplicate, as if another launcher
// won the race. secret_raw must then read back and return the stored secret.
TEST_F(Items, LosingTheRaceToAddReadsTheOtherSecret) {
    // Another launcher adds its secret between this one's search and its add.
    keychain_api.add = [](keychain* kc, const keychain_new_item* item) -> int32_t {
        // Only the first three bytes are set and the rest are zero; the same array is rebuilt
        // below for the comparison.
        const unsigned char theirs[SECRET_SIZE] = {1, 2, 3};
        // The copy keeps the query, label, length and access of the launcher's item, so only the
        // data differs.
        keychain_new_item other = *item;
        other.data = theirs;
        EXPECT_EQ(keychain_store_add(kc, &other), 0);
        return KEYCHAIN_DUPLICATE_ITEM;
    };
    unsigned char key[SECRET_SIZE] = {};
    ASSERT_EQ(secret_raw(key, true), KC_OK);
    const unsigned char theirs[SECRET_SIZE] = {1, 2, 3};
    EXPECT_EQ(bytes(key), bytes(theirs));
    // The list version is left to the launcher that created the secret.
    keychain_api = KEYCHAIN_STORE_CALLS;
    EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);
    EXPECT_EQ(last_status, 0);
}

// The number of real adds the fake lets through before it starts failing.
int adds_before_failure;

// Whatever fails after the secret was added, neither item is left: the secret and its record
// are made together or not at all.
TEST_F(Items, AFirstStartThatCannotFinishLeavesNeitherItem) {
    using calls = keychain_calls;
    struct Case {
        const char* what;
        void (*install)(calls*);
        int32_t expected_last;
    } cases[] = {
        {"the record's add fails",
         [](calls* c) {
             // The post-decrement lets exactly one add through, the secret, with 1 > 0. The
             // record's add then sees 0 > 0 and fails with -34.
             adds_before_failure = 1;
             c->add = [](keychain* kc, const keychain_new_item* item) -> int32_t {
                 return adds_before_failure-- > 0 ? keychain_store_add(kc, item) : -34;
             };
         },
         -34},
        {"the secret cannot be read back",
         [](calls* c) {
             // After its add, the secret is read back; failing that read must undo the add too.
             c->copy_data = [](keychain*, keychain_item, keychain_data*) -> int32_t { return -36; };
         },
         -36},
        {"the hold cannot be taken",
         [](calls* c) { c->begin_exclusive = [](keychain*) -> int32_t { return -36; }; }, -36},
        {"the hold cannot be committed",
         [](calls* c) {
             // The fake really rolls back and then reports failure, so the keychain holds nothing
             // while the status still has to reach the caller.
             c->end_exclusive = [](keychain* kc, bool) -> int32_t {
                 EXPECT_EQ(keychain_store_end_exclusive(kc, false), 0);
                 return -36;
             };
         },
         -36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keychain_api = KEYCHAIN_STORE_CALLS;
        clear();
        last_status = 0;
        c.install(&keychain_api);
        unsigned char key[SECRET_SIZE] = {};
        // Every failure surfaces as KC_ERROR, with the fake's status kept, and both items are
        // absent afterwards.
        EXPECT_EQ(secret_raw(key, true), KC_ERROR);
        EXPECT_EQ(last_status, c.expected_last);
        keychain_api = KEYCHAIN_STORE_CALLS;
        EXPECT_EQ(count(INSTALL_SECRET), 0u);
        EXPECT_EQ(count(INSTALL_LIST_VERSION), 0u);
    }
}

// Records take the form decimal number, colon, then 64 lowercase hex characters. These depend on
// both the secret and the number, and the same inputs always give the same record.
TEST_F(Items, VersionRecords) {
    // Only the first byte is set; both keys are otherwise zero, so they differ in one byte.
    unsigned char secret[SECRET_SIZE] = {7};
    unsigned char other[SECRET_SIZE] = {8};
    std::string zero = record(secret, 0), twelve = record(secret, 12);
    // Version 0 gives "0:" plus 64 characters, 66 in all; version 12 adds one digit, making 67.
    EXPECT_EQ(zero.size(), 66u);
    EXPECT_EQ(zero.substr(0, 2), "0:");
    EXPECT_EQ(twelve.size(), 67u);
    EXPECT_EQ(twelve.substr(0, 3), "12:");
    EXPECT_EQ(zero.find_first_not_of("0123456789abcdef", 2), std::string::npos);
    EXPECT_EQ(record(secret, 0), zero);
    EXPECT_NE(record(other, 0).substr(2), zero.substr(2));
    EXPECT_NE(twelve.substr(3), zero.substr(2));
    // An 18-digit number gives 18 digits, the colon and 64 characters, and the result fits
    // RECORD_SIZE.
    EXPECT_EQ(record(secret, 999999999999999999LL).size(), 18u + 65u);
}

// Without MIREL_HOME the account is the default home built in SetUp. Trailing slashes are stripped
// and an empty value is ignored, but "/" alone stays "/".
TEST_F(Items, AccountAndService) {
    std::string plain = account();
    EXPECT_EQ(plain, default_home);
    setenv("MIREL_HOME", (plain + "///").c_str(), 1);
    EXPECT_EQ(account(), plain);
    setenv("MIREL_HOME", "", 1);
    EXPECT_EQ(account(), plain);
    setenv("MIREL_HOME", "/", 1);
    EXPECT_EQ(account(), "/");
    unsetenv("MIREL_HOME");
    // A test program lies in no bundle, so the built-in identifier stands in.
    EXPECT_EQ(service(INSTALL_SECRET), "com.mirel.Mirel install secret");
    EXPECT_EQ(service(INSTALL_LIST_VERSION), "com.mirel.Mirel install list version");
}

// Four statuses map to KC_DENIED and the others to KC_ERROR. Each call also stores its input in
// last_status, checked straight after it.
TEST(KcMapStatus, DeniedWordsAndTheRest) {
    struct Case {
        int32_t status;
        kc_status expected;
    } cases[] = {{-25315, KC_DENIED}, {-25308, KC_DENIED}, {-25293, KC_DENIED},
                 {-128, KC_DENIED},   {-25300, KC_ERROR},  {-1, KC_ERROR}};
    for (const Case& c : cases) {
        EXPECT_EQ(kc_map_status(c.status), c.expected) << c.status;
        EXPECT_EQ(last_status, c.status);
    }
    EXPECT_STREQ(KC_STATUS[KC_CHANGED], "changed");
}

}  // namespace
