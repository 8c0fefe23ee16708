// The SQLite keychain stand-in on real files in a temporary folder.
#include "keychain_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto.h"
#include "trusted_application.h"

namespace {

// Each test gets a fresh folder from mkdtemp as `root`. `path` is the keychain file under
// root/Library/Keychains. SetUp creates neither folder, so the first keychain_store_open makes
// them. Tests that release `kc` themselves reset it to nullptr so TearDown releases nothing twice.
class KeychainStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/keychain-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        path = root + "/Library/Keychains/login.keychain-db";
    }
    void TearDown() override {
        if (kc) keychain_store_release(kc);
        // Removes the whole tree, including files the tests chmod or chown; a nonzero shell status
        // fails the test.
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // An ASSERT in a helper returns only from the helper, so on failure the calling test goes on
    // with `kc` left as it was.
    void open() { ASSERT_EQ(keychain_store_open(path.c_str(), &kc), 0); }
    // Builds an access list naming `count` application identities, with the service as its
    // descriptor (AddsFindsReadsUpdatesAndDeletes reads back "svc"). It then adds a
    // generic-password item with account "acct" and returns the store's status, not an assertion.
    // Calls expected to be refused pass nullptr and 0 applications.
    int32_t add(const char* service, const char* data, const char* const* apps, size_t count) {
        keychain_access* access = nullptr;
        EXPECT_EQ(keychain_access_create(service, apps, count, &access), 0);
        keychain_new_item item{
            {KEYCHAIN_GENERIC_PASSWORD, service, "acct"}, service, data, strlen(data), access};
        int32_t s = keychain_store_add(kc, &item);
        // Freed whether the add succeeded or not; later checks of the item's access go through
        // keychain_store_copy_access instead.
        keychain_access_free(access);
        return s;
    }
    // The running program's identity, the string an item's application list must contain before
    // its data is handed out. IdentityIsTheResolvedExecutable shows it equals the resolved
    // /proc/self/exe path.
    std::string self() {
        char identity[PATH_MAX];
        EXPECT_EQ(running_application_identity(identity, sizeof identity), 0);
        return identity;
    }
    // Read as raw bytes so a test can compare the file byte for byte before and after the store
    // touched it.
    std::string read_file() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Compares permission bits only (`& 0777`), so file-type bits never matter. A missing path
    // stops the loop at that path.
    void expect_modes(mode_t library, mode_t keychains, mode_t file) {
        const std::pair<std::string, mode_t> modes[] = {
            {root + "/Library", library}, {root + "/Library/Keychains", keychains}, {path, file}};
        for (const auto& [made, mode] : modes) {
            struct stat st {};
            ASSERT_EQ(stat(made.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, mode) << made;
        }
    }

    std::string root, path;
    keychain* kc = nullptr;
};

// Same class, service and account "acct" as the items `add` makes, so a query finds exactly the
// item added under that service.
keychain_query query(const char* service) {
    return {KEYCHAIN_GENERIC_PASSWORD, service, "acct"};
}

TEST_F(KeychainStore, CreatesAPrivateFileInPrivateFolders) {
    open();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root + "/Library/Keychains").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root + "/Library").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With umask 0777, anything created without an explicit chmod would get mode 000. Passing here
// needs the store to set every mode itself, including on files SQLite creates.
TEST_F(KeychainStore, NewFoldersAndFilesArePrivateWhateverTheUmask) {
    // A first start under a closed umask must not leave a keychain its owner cannot open.
    mode_t saved = umask(0777);
    open();
    std::string me = self();
    const char* apps[] = {me.c_str()};
    // The add runs inside an exclusive hold so its change stays in progress and the journal file
    // is still on disk for the stat below.
    ASSERT_EQ(keychain_store_begin_exclusive(kc), 0);
    ASSERT_EQ(add("svc", "data", apps, 1), 0);
    struct stat journal {};
    // SQLite's side file of a change in progress takes the keychain file's mode.
    ASSERT_EQ(stat((path + "-journal").c_str(), &journal), 0);
    ASSERT_EQ(keychain_store_end_exclusive(kc, true), 0);
    umask(saved);
    // The journal's mode was captured before end_exclusive, which can remove the journal file.
    EXPECT_EQ(journal.st_mode & 0777, 0600u);
    expect_modes(0700, 0700, 0600);
}

// Makes `path` a regular file (or with `folder`, a folder) of `mode`, owned by `owner`.
void make(const std::string& path, mode_t mode, uid_t owner, bool folder = false) {
    if (folder) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    } else {
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << path;
        close(fd);
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

// Each case is the Keychains folder's mode, the file's mode and an optional journal's mode. For
// example, {0700, 0604, 0666} has a right folder, a world-readable file and a world-writable
// journal, and all of them must end at 0700 and 0600.
TEST_F(KeychainStore, AKeychainOthersCouldUseIsMadePrivateBeforeItIsRead) {
    // The items are stored as they are: the file's permissions are all that keeps them.
    const uid_t me = geteuid();
    struct Case {
        mode_t folder, file, journal;  // journal 0: none
    } cases[] = {
        {0755, 0644, 0}, {0770, 0660, 0}, {0777, 0666, 0644}, {0700, 0604, 0666}, {0711, 0600, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.folder) + " " + std::to_string(c.file));
        // Removing Library lets the first open of each case build the layout from nothing.
        ASSERT_EQ(system(("rm -rf '" + root + "/Library'").c_str()), 0);
        keychain_query q = query("svc");
        keychain_matches matches{};
        for (bool laid_out : {false, true}) {
            // First a keychain laid out as the store makes it, then with the case's modes.
            if (laid_out) {
                // Library is set to 0755 and still expected at 0755 afterwards. The store tightens
                // the Keychains folder, the file and the journal, but leaves Library as it finds
                // it.
                ASSERT_EQ(chmod((root + "/Library").c_str(), 0755), 0);
                ASSERT_EQ(chmod((root + "/Library/Keychains").c_str(), c.folder), 0);
                ASSERT_EQ(chmod(path.c_str(), c.file), 0);
                // The journal is owned by the running user, so it is tightened rather than refused
                // as in the other-account cases.
                if (c.journal) make(path + "-journal", c.journal, me);
            }
            open();
            // NOT_FOUND rather than an error shows the loosened keychain was still opened and read
            // once its modes were fixed.
            EXPECT_EQ(keychain_store_find(kc, &q, &matches), KEYCHAIN_ITEM_NOT_FOUND);
            keychain_store_release(kc);
            // Reset so the next iteration's open and TearDown both start with nothing held.
            kc = nullptr;
        }
        expect_modes(0755, 0700, 0600);
        struct stat journal {};
        if (c.journal) {
            ASSERT_EQ(stat((path + "-journal").c_str(), &journal), 0);
            EXPECT_EQ(journal.st_mode & 0777, 0600u);
        }
    }
}

TEST_F(KeychainStore, AKeychainOfAnotherAccountIsRefusedUnread) {
    // Another account may change what it owns at any time: nothing of it is read or written.
    const uid_t me = geteuid(), other = me == 65534 ? 65533 : 65534;
    struct Case {
        const char* what;
        void (*make_in)(const std::string& folder, const std::string& file, uid_t me, uid_t other);
    } cases[] = {
        {"the file", [](const std::string&, const std::string& file, uid_t,
                        uid_t other) { make(file, 0666, other); }},
        {"the folder",
         [](const std::string& folder, const std::string& file, uid_t me, uid_t other) {
             // Here only the Keychains folder belongs to the other account; the file itself is the
             // user's own.
             ASSERT_EQ(chown(folder.c_str(), other, static_cast<gid_t>(-1)), 0);
             make(file, 0600, me);
         }},
        {"a journal",
         [](const std::string&, const std::string& file, uid_t me, uid_t other) {
             make(file, 0600, me);
             make(file + "-journal", 0600, other);
         }},
        {"a write-ahead log that is a link",
         [](const std::string&, const std::string& file, uid_t me, uid_t) {
             make(file, 0600, me);
             // A link named like SQLite's write-ahead log must be refused instead of followed.
             ASSERT_EQ(symlink("/dev/null", (file + "-wal").c_str()), 0);
         }},
        {"shared memory that is a folder",
         [](const std::string&, const std::string& file, uid_t me, uid_t) {
             make(file, 0600, me);
             // The shared-memory name is taken by a folder, not a regular file.
             make(file + "-shm", 0700, me, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = root + "/Library/Keychains";
        ASSERT_EQ(system(("rm -rf '" + root + "/Library'").c_str()), 0);
        ASSERT_EQ(mkdir((root + "/Library").c_str(), 0700), 0);
        // The folder is 0777 and owned by the user, so the refusal must come from the foreign
        // owner or wrong file type that the case introduces.
        make(folder, 0777, me, true);
        c.make_in(folder, path, me, other);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        // Opening succeeds; the refusal comes at the first find, add or read hold.
        open();
        keychain_query q = query("svc");
        keychain_matches matches{};
        EXPECT_EQ(keychain_store_find(kc, &q, &matches), KEYCHAIN_AUTH_FAILED);
        EXPECT_EQ(add("svc", "secret", nullptr, 0), KEYCHAIN_AUTH_FAILED);
        EXPECT_EQ(keychain_store_begin_read(kc), KEYCHAIN_AUTH_FAILED);
        keychain_store_release(kc);
        kc = nullptr;
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // `make` created the file empty, so a size of 0 proves no database was ever written into
        // it.
        EXPECT_EQ(after.st_size, 0) << "nothing was written";
    }
}

// A read view blocks a second view on the same handle, shares with other handles, and holds off
// writers until it ends. Afterwards the handle sees changes made meanwhile.
TEST_F(KeychainStore, AReadViewSeesOneStateWhileChangesWait) {
    open();
    std::string me = self();
    const char* apps[] = {me.c_str()};
    ASSERT_EQ(add("svc", "data", apps, 1), 0);
    keychain* other = nullptr;
    ASSERT_EQ(keychain_store_open(path.c_str(), &other), 0);
    ASSERT_EQ(keychain_store_begin_read(kc), 0);
    EXPECT_EQ(keychain_store_begin_read(kc), KEYCHAIN_IO_ERROR) << "held already";
    ASSERT_EQ(keychain_store_begin_read(other), 0) << "views are shared";
    ASSERT_EQ(keychain_store_end_read(other), 0);
    // Another process's change cannot land while the view lasts (it would wait; this one gives
    // up at once).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM items", nullptr, nullptr, nullptr), SQLITE_BUSY);
    keychain_query q = query("svc");
    keychain_matches matches{};
    // Inside the view the item is still found, because the DELETE did not land.
    EXPECT_EQ(keychain_store_find(kc, &q, &matches), 0);
    ASSERT_EQ(keychain_store_end_read(kc), 0);
    EXPECT_EQ(keychain_store_end_read(kc), KEYCHAIN_IO_ERROR) << "nothing is held";
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM items", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // After the view ends, the other connection's DELETE went through and the same handle now sees
    // it.
    EXPECT_EQ(keychain_store_find(kc, &q, &matches), KEYCHAIN_ITEM_NOT_FOUND);
    keychain_store_release(other);
}

TEST_F(KeychainStore, AnExclusiveHoldCommitsOrRollsBackItsChanges) {
    open();
    std::string me = self();
    const char* apps[] = {me.c_str()};
    ASSERT_EQ(add("svc", "first", apps, 1), 0);
    keychain_query q = query("svc");
    EXPECT_EQ(keychain_store_end_exclusive(kc, true), KEYCHAIN_IO_ERROR) << "nothing is held";
    // Rolling back runs first, so "added" does not exist when the committing round adds it again.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "roll back");
        ASSERT_EQ(keychain_store_begin_exclusive(kc), 0);
        EXPECT_EQ(keychain_store_begin_exclusive(kc), KEYCHAIN_IO_ERROR) << "held already";
        ASSERT_EQ(keychain_store_update_data(kc, &q, "second", 6), 0);
        ASSERT_EQ(add("added", "x", apps, 1), 0);
        keychain_query other = query("added");
        // Deleting inside the hold frees the key, so the following add of "added" is not a
        // duplicate.
        ASSERT_EQ(keychain_store_delete(kc, &other), 0);
        ASSERT_EQ(add("added", "y", apps, 1), 0);
        // Rolling back must undo all four changes: the data stays "first" and "added" is gone.
        // Committing keeps "second" and "added".
        ASSERT_EQ(keychain_store_end_exclusive(kc, commit), 0);
        keychain_matches matches{};
        ASSERT_EQ(keychain_store_find(kc, &q, &matches), 0);
        keychain_data data{};
        ASSERT_EQ(keychain_store_copy_data(kc, matches.items[0], &data), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data.bytes), data.length),
                  commit ? "second" : "first");
        keychain_data_free(&data);
        EXPECT_EQ(keychain_store_find(kc, &other, &matches), commit ? 0 : KEYCHAIN_ITEM_NOT_FOUND);
    }
}

// The second handle's begin_exclusive waits out the store's busy timeout before answering
// KEYCHAIN_IO_ERROR, so this test takes that long to run.
TEST_F(KeychainStore, AHeldKeychainAnswersAnErrorAfterTheBusyTimeout) {
    // Another launcher holds the keychain: this one waits (about ten seconds), then gives up.
    open();
    keychain* other = nullptr;
    ASSERT_EQ(keychain_store_open(path.c_str(), &other), 0);
    ASSERT_EQ(keychain_store_begin_exclusive(other), 0);
    EXPECT_EQ(keychain_store_begin_exclusive(kc), KEYCHAIN_IO_ERROR);
    ASSERT_EQ(keychain_store_end_exclusive(other, false), 0);
    keychain_store_release(other);
    // Once the other handle has ended and been released, the same call succeeds without waiting.
    EXPECT_EQ(keychain_store_begin_exclusive(kc), 0);
    EXPECT_EQ(keychain_store_end_exclusive(kc, true), 0);
}

TEST_F(KeychainStore, AddsFindsReadsUpdatesAndDeletes) {
    open();
    std::string me = self();
    const char* apps[] = {me.c_str()};
    ASSERT_EQ(add("svc", "first", apps, 1), 0);
    // A second item with the same class, service and account is refused, and the first item's data
    // is kept.
    EXPECT_EQ(add("svc", "second", apps, 1), KEYCHAIN_DUPLICATE_ITEM);
    ASSERT_EQ(add("other", "x", apps, 1), 0);

    keychain_query q = query("svc");
    keychain_matches matches{};
    ASSERT_EQ(keychain_store_find(kc, &q, &matches), 0);
    ASSERT_EQ(matches.count, 1u);
    keychain_data data{};
    ASSERT_EQ(keychain_store_copy_data(kc, matches.items[0], &data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data.bytes), data.length), "first");
    keychain_data_free(&data);

    keychain_dates before{};
    ASSERT_EQ(keychain_store_copy_dates(kc, matches.items[0], &before), 0);
    EXPECT_TRUE(before.has_created && before.has_modified);
    // A new item's creation and modification dates are equal.
    EXPECT_EQ(before.created, before.modified);
    ASSERT_EQ(keychain_store_update_data(kc, &q, "changed", 7), 0);
    keychain_dates after{};
    // The match handle taken before the update still names the same item afterwards.
    ASSERT_EQ(keychain_store_copy_dates(kc, matches.items[0], &after), 0);
    EXPECT_EQ(after.created, before.created);
    // Strictly greater: the update has to move the modification date past creation while keeping
    // the creation date.
    EXPECT_GT(after.modified, after.created);

    keychain_access* access = nullptr;
    ASSERT_EQ(keychain_store_copy_access(kc, matches.items[0], &access), 0);
    EXPECT_STREQ(access->descriptor, "svc");
    ASSERT_EQ(access->entry_count, 1u);
    // The stored access is one decrypt entry naming exactly the identity passed to `add`, not any
    // application.
    EXPECT_STREQ(access->entries[0].authorization, KEYCHAIN_AUTHORIZATION_DECRYPT);
    EXPECT_FALSE(access->entries[0].any_application);
    ASSERT_EQ(access->entries[0].application_count, 1u);
    EXPECT_EQ(access->entries[0].applications[0], me);
    keychain_access_free(access);

    ASSERT_EQ(keychain_store_delete(kc, &q), 0);
    EXPECT_EQ(keychain_store_find(kc, &q, &matches), KEYCHAIN_ITEM_NOT_FOUND);
    // Deleting or updating a missing item answers NOT_FOUND rather than success.
    EXPECT_EQ(keychain_store_delete(kc, &q), KEYCHAIN_ITEM_NOT_FOUND);
    EXPECT_EQ(keychain_store_update_data(kc, &q, "x", 1), KEYCHAIN_ITEM_NOT_FOUND);
    keychain_query other = query("other");
    EXPECT_EQ(keychain_store_find(kc, &other, &matches), 0);
}

// The item trusts only another program's path. Interaction is a process-wide setting, not one of
// the handle. With it off, copy_data answers INTERACTION_NOT_ALLOWED; with it on, AUTH_FAILED. No
// bytes are handed out either way.
TEST_F(KeychainStore, DataOfAnUntrustingItemIsRefused) {
    open();
    const char* foreign[] = {"/usr/bin/someone-else"};
    ASSERT_EQ(add("svc", "data", foreign, 1), 0);
    keychain_query q = query("svc");
    keychain_matches matches{};
    ASSERT_EQ(keychain_store_find(kc, &q, &matches), 0);
    keychain_data data{};
    keychain_store_set_user_interaction_allowed(false);
    EXPECT_EQ(keychain_store_copy_data(kc, matches.items[0], &data),
              KEYCHAIN_INTERACTION_NOT_ALLOWED);
    // Restored to true so the second call takes the interactive path.
    keychain_store_set_user_interaction_allowed(true);
    EXPECT_EQ(keychain_store_copy_data(kc, matches.items[0], &data), KEYCHAIN_AUTH_FAILED);
    EXPECT_EQ(data.bytes, nullptr);
}

TEST_F(KeychainStore, AnOverlongApplicationListIsRefusedWithoutLeaks) {
    // More identities than an access entry may hold: refused (the sanitizer build would
    // report the identities read so far if they were not freed).
    open();
    std::vector<std::string> names;
    // 65 identities, more than one access entry may hold.
    for (int i = 0; i < 65; ++i) names.push_back("/usr/bin/app" + std::to_string(i));
    std::vector<const char*> apps;
    for (const std::string& name : names) apps.push_back(name.c_str());
    // The add accepts the overlong list; the limit is enforced when the access is read back.
    ASSERT_EQ(add("svc", "data", apps.data(), apps.size()), 0);
    keychain_query q = query("svc");
    keychain_matches matches{};
    ASSERT_EQ(keychain_store_find(kc, &q, &matches), 0);
    keychain_access* access = nullptr;
    EXPECT_EQ(keychain_store_copy_access(kc, matches.items[0], &access), KEYCHAIN_INVALID_KEYCHAIN);
    // A refused read leaves `access` null, so there is nothing for the caller to free.
    EXPECT_EQ(access, nullptr);
}

TEST_F(KeychainStore, ForeignOrCorruptFilesAreRefusedAndLeftAlone) {
    const char* contents[] = {
        "this is not a database at all, just some text that is long enough",
        nullptr,  // a valid SQLite database with tables of another program
    };
    // Each round first opens and releases once so the folders and a keychain exist. The file is
    // then replaced with text, or with an SQLite database holding only table t. Afterwards every
    // operation must answer INVALID_KEYCHAIN and the bytes must not change.
    for (const char* text : contents) {
        SCOPED_TRACE(text ? "corrupt" : "foreign");
        open();
        keychain_store_release(kc);
        kc = nullptr;
        if (text) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        } else {
            // Unlinked first so sqlite3_open creates a new database instead of adding a table to
            // the store's own.
            unlink(path.c_str());
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        std::string before = read_file();
        open();
        keychain_query q = query("svc");
        keychain_matches matches{};
        EXPECT_EQ(keychain_store_find(kc, &q, &matches), KEYCHAIN_INVALID_KEYCHAIN);
        EXPECT_EQ(add("svc", "data", nullptr, 0), KEYCHAIN_INVALID_KEYCHAIN);
        EXPECT_EQ(keychain_store_delete(kc, &q), KEYCHAIN_INVALID_KEYCHAIN);
        keychain_store_release(kc);
        kc = nullptr;
        // Equal bytes show the refusal wrote nothing, not even a schema.
        EXPECT_EQ(read_file(), before);
    }
}

// A regular file where the Keychains folder belongs makes open answer NO_SUCH_KEYCHAIN and leave
// `kc` null, so TearDown has nothing to release.
TEST_F(KeychainStore, AFolderInTheWayCannotBeOpened) {
    ASSERT_EQ(mkdir((root + "/Library").c_str(), 0700), 0);
    std::ofstream(root + "/Library/Keychains") << "a file where the folder should be";
    EXPECT_EQ(keychain_store_open(path.c_str(), &kc), KEYCHAIN_NO_SUCH_KEYCHAIN);
    EXPECT_EQ(kc, nullptr);
}

TEST(TrustedApplication, IdentityIsTheResolvedExecutable) {
    char identity[PATH_MAX];
    char expected[PATH_MAX];
    ASSERT_EQ(running_application_identity(identity, sizeof identity), 0);
    ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
    EXPECT_STREQ(identity, expected);
    char small[4];
    // A 4-byte buffer cannot hold the path and its terminator, so the call fails rather than
    // truncating.
    EXPECT_EQ(running_application_identity(small, sizeof small), -1);
    // A test program lies in no bundle.
    EXPECT_EQ(main_bundle_identifier(identity, sizeof identity), -1);
}

// Only a non-empty <string> after the CFBundleIdentifier key counts, and whitespace between them
// is allowed. A missing key, an empty value, an <integer> value, or text containing an entity
// reference all give -1.
TEST(TrustedApplication, BundleIdentifierFromInfoPlist) {
    struct Case {
        const char* plist;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"<dict><key>CFBundleIdentifier</key>\n  <string>com.example.App</string></dict>",
         "com.example.App"},
        {"<dict><key>CFBundleName</key><string>App</string></dict>", nullptr},
        {"<dict><key>CFBundleIdentifier</key><string></string></dict>", nullptr},
        {"<dict><key>CFBundleIdentifier</key><integer>1</integer></dict>", nullptr},
        {"<dict><key>CFBundleIdentifier</key><string>a&amp;b</string></dict>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plist);
        char out[256];
        int rc = plist_bundle_identifier(c.plist, strlen(c.plist), out, sizeof out);
        if (c.expected) {
            ASSERT_EQ(rc, 0);
            EXPECT_STREQ(out, c.expected);
        } else {
            EXPECT_EQ(rc, -1);
        }
    }
}

TEST(Crypto, HmacSha256KnownAnswer) {
    // RFC 4231, test case 2.
    unsigned char out[HMAC_SHA256_SIZE];
    const char data[] = "what do ya want for nothing?";
    ASSERT_EQ(hmac_sha256("Jefe", 4, data, strlen(data), out), 0);
    char hex[65];
    // Each byte becomes two lowercase hex digits. The size 3 leaves room for snprintf's
    // terminator, which the next byte overwrites.
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", out[i]);
    EXPECT_STREQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
