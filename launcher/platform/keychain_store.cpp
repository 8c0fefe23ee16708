/*
 * Keeps generic-password items, their dates and their access lists in one SQLite database, reached
 * through a keychain handle that holds only the path until the first call that reads or writes
 * opens it through connect. Before that open, the file, its folder and its side files are made
 * private, and the database is either checked or laid out according to its application id. Calls
 * that touch items prepare their statements, bind class, service and account with bind_query, and
 * turn SQLite's result codes into keychain status codes with sqlite_status. A change of several
 * statements runs in its own immediate transaction, or inside the exclusive one a caller began. An
 * access list lives in acl rows and their acl_application rows, each kept in order by position.
 */
#include "keychain_store.h"

#include <errno.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "keychain_file.h"
#include "trusted_application.h"
#include "wiping_sqlite_memory.h"

const char KEYCHAIN_GENERIC_PASSWORD[] = "genp";

// The path is copied in whole by keychain_store_open, which refuses any path of PATH_MAX bytes or
// more; db stays null until connect succeeds, so a failed connect is tried again by the next call.
struct keychain {
    char path[PATH_MAX];
    sqlite3* db;  // opened by the first call that reads or writes
};

namespace {

// Marks a file as one of ours, so a foreign database is never written to.
const int APPLICATION_ID = 0x4b434831;
// How long a call waits for a lock held by another connection before SQLite gives up with a busy
// code, which sqlite_status reports as KEYCHAIN_IO_ERROR.
const int BUSY_TIMEOUT_MS = 10000;
// Shared by every handle in the process and true until keychain_store_set_user_interaction_allowed
// turns it off.
bool interaction_allowed = true;

// The tables are linked only by the item and acl columns, with no foreign keys, so
// keychain_store_delete removes the rows of each table itself.
const char SCHEMA[] =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, class TEXT NOT NULL, service TEXT NOT NULL,"
    " account TEXT NOT NULL, label TEXT, data BLOB NOT NULL, created INTEGER, modified INTEGER,"
    " access_descriptor TEXT);"
    "CREATE INDEX items_key ON items(class, service, account);"
    "CREATE TABLE acl(id INTEGER PRIMARY KEY, item INTEGER NOT NULL, position INTEGER NOT NULL,"
    " authorization TEXT NOT NULL, any_application INTEGER NOT NULL);"
    "CREATE TABLE acl_application(acl INTEGER NOT NULL, position INTEGER NOT NULL,"
    " identity TEXT NOT NULL);";

// The status of a failed SQLite call on `db` (null before the open): a shortage of memory or
// descriptors is named as such, whatever SQLite's own code made of it.
int32_t sqlite_status(sqlite3* db, int rc) {
    // Masking keeps SQLite's primary code and drops the extended part; for example, an extended
    // read-only code still lands on SQLITE_READONLY below.
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return 0;
        case SQLITE_NOMEM:
            return KEYCHAIN_ALLOCATE;
        default:
            break;
    }
    // The system error is consulted before the SQLite code, so a failed open that ran out of
    // descriptors reports KEYCHAIN_TOO_MANY_FILES rather than the KEYCHAIN_AUTH_FAILED that
    // SQLITE_CANTOPEN would give.
    int error = db ? sqlite3_system_errno(db) : 0;
    if (error == ENOMEM || error == EMFILE || error == ENFILE)
        return keychain_status_for_error(error);
    switch (rc & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
        case SQLITE_SCHEMA:
            return KEYCHAIN_INVALID_KEYCHAIN;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            return KEYCHAIN_AUTH_FAILED;
        default:
            return KEYCHAIN_IO_ERROR;
    }
}

int64_t now_ns(void) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds are scaled to nanoseconds; 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Finalizes the statement on every return path of its owner; finalizing a null handle does
// nothing, so a failed prepare needs no special care.
struct statement {
    sqlite3_stmt* handle = nullptr;
    ~statement() { sqlite3_finalize(handle); }
};

int32_t prepare(sqlite3* db, const char* sql, statement* out) {
    return sqlite_status(db, sqlite3_prepare_v2(db, sql, -1, &out->handle, nullptr));
}

int32_t exec(sqlite3* db, const char* sql) {
    return sqlite_status(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

int32_t read_application_id(sqlite3* db, int* out) {
    statement st;
    int32_t s = prepare(db, "PRAGMA application_id", &st);
    if (s != 0) return s;
    int rc = sqlite3_step(st.handle);
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? KEYCHAIN_INVALID_KEYCHAIN : sqlite_status(db, rc);
    *out = sqlite3_column_int(st.handle, 0);
    return 0;
}

int32_t finish(sqlite3* db, int32_t s) {
    if (s == 0) s = exec(db, "COMMIT");
    // Rolls back when the work failed or the commit itself failed; the rollback's own result is
    // ignored, so the first failure is the one returned.
    if (s != 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return s;
}

// A change of several statements is one transaction: its own, taken at once so that
// concurrent changers queue up, or the caller's exclusive one when it holds it (*own false).
int32_t begin_change(sqlite3* db, bool* own) {
    *own = sqlite3_get_autocommit(db) != 0;
    // Autocommit is on only when this connection has no transaction open; otherwise the caller's
    // exclusive transaction already covers the change, and committing stays the caller's job.
    return *own ? exec(db, "BEGIN IMMEDIATE") : 0;
}

int32_t end_change(sqlite3* db, bool own, int32_t s) {
    return own ? finish(db, s) : s;
}

// Lays out an empty file; a file that holds anything else but our tables is refused untouched.
int32_t initialise(sqlite3* db) {
    // The immediate transaction makes concurrent openers take turns, and the id is read again
    // inside it: a second process that waited sees the id the first one committed and lays out
    // nothing.
    int32_t s = exec(db, "BEGIN IMMEDIATE");
    if (s != 0) return s;
    int id = 0;
    s = read_application_id(db, &id);
    if (s == 0 && id == 0) {
        statement st;
        s = prepare(db, "SELECT count(*) FROM sqlite_master", &st);
        if (s == 0 && sqlite3_step(st.handle) != SQLITE_ROW) s = KEYCHAIN_IO_ERROR;
        if (s == 0 && sqlite3_column_int(st.handle, 0) != 0) s = KEYCHAIN_INVALID_KEYCHAIN;
        if (s == 0) s = exec(db, SCHEMA);
        // The same value as APPLICATION_ID, written in decimal; the two must change together, or
        // every file this code lays out would later be refused.
        if (s == 0) s = exec(db, "PRAGMA application_id=1262700593");
    } else if (s == 0 && id != APPLICATION_ID) {
        s = KEYCHAIN_INVALID_KEYCHAIN;
    }
    // When the id already matches, this commits an empty transaction and returns 0.
    return finish(db, s);
}

int32_t check_layout(sqlite3* db) {
    int id = 0;
    int32_t s = read_application_id(db, &id);
    // The common case, a file already marked as ours, is decided without any transaction.
    if (s != 0 || id == APPLICATION_ID) return s;
    return id == 0 ? initialise(db) : KEYCHAIN_INVALID_KEYCHAIN;
}

int32_t connect(keychain* kc) {
    if (kc->db) return 0;
    // Runs before SQLite opens anything, so no content is read from a file that another account
    // can change.
    int32_t s = keychain_file_make_private(kc->path);
    if (s != 0) return s;
    // Item data passes through SQLite's buffers; they are wiped when freed. Only a process
    // that used SQLite before its first keychain call goes without (the launcher does not).
    (void)use_wiping_sqlite_memory();
    sqlite3* db = nullptr;
    s = sqlite_status(
        db, sqlite3_open_v2(kc->path, &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                            nullptr));
    if (s == 0) s = sqlite_status(db, sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS));
    if (s == 0) s = exec(db, "PRAGMA secure_delete=ON");
    if (s == 0) s = check_layout(db);
    if (s != 0) {
        // sqlite3_open_v2 may hand back a handle even when it fails, and closing a null one does
        // nothing, so every failure path closes here and kc->db stays null.
        sqlite3_close(db);
        return s;
    }
    kc->db = db;
    return 0;
}

int32_t connect_and_prepare(keychain* kc, const char* sql, statement* out) {
    int32_t s = connect(kc);
    return s != 0 ? s : prepare(kc->db, sql, out);
}

// Steps to the one row of `item` that `sql` selects (its one parameter is the item).
int32_t select_item_row(sqlite3* db, const char* sql, keychain_item item, statement* st) {
    int32_t s = prepare(db, sql, st);
    if (s != 0) return s;
    // On success the statement is left on its row, and the caller reads the columns while it still
    // owns the statement.
    sqlite3_bind_int64(st->handle, 1, item);
    int rc = sqlite3_step(st->handle);
    if (rc == SQLITE_DONE) return KEYCHAIN_ITEM_NOT_FOUND;
    return rc == SQLITE_ROW ? 0 : sqlite_status(db, rc);
}

void bind_query(sqlite3_stmt* st, int first, const keychain_query* q) {
    // With SQLITE_STATIC the strings are not copied, so they must outlive the step; each caller
    // steps within its own scope.
    sqlite3_bind_text(st, first, q->item_class, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, first + 1, q->service, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, first + 2, q->account, -1, SQLITE_STATIC);
}

int32_t insert_access(sqlite3* db, sqlite3_int64 item, const keychain_access* access) {
    for (size_t i = 0; i < access->entry_count; ++i) {
        const keychain_acl* entry = &access->entries[i];
        statement st;
        int32_t s = prepare(db,
                            "INSERT INTO acl(item, position, authorization, any_application)"
                            " VALUES(?, ?, ?, ?)",
                            &st);
        if (s != 0) return s;
        sqlite3_bind_int64(st.handle, 1, item);
        // The index is stored as the position, which load_entries and load_applications order by
        // to rebuild the list in its original order.
        sqlite3_bind_int64(st.handle, 2, static_cast<sqlite3_int64>(i));
        sqlite3_bind_text(st.handle, 3, entry->authorization, -1, SQLITE_STATIC);
        sqlite3_bind_int(st.handle, 4, entry->any_application ? 1 : 0);
        s = sqlite_status(db, sqlite3_step(st.handle));
        if (s != 0) return s;
        // The acl row just inserted; its id is what links the applications below to it.
        sqlite3_int64 acl = sqlite3_last_insert_rowid(db);
        for (size_t j = 0; j < entry->application_count; ++j) {
            statement app;
            s = prepare(db, "INSERT INTO acl_application(acl, position, identity) VALUES(?, ?, ?)",
                        &app);
            if (s != 0) return s;
            sqlite3_bind_int64(app.handle, 1, acl);
            sqlite3_bind_int64(app.handle, 2, static_cast<sqlite3_int64>(j));
            sqlite3_bind_text(app.handle, 3, entry->applications[j], -1, SQLITE_STATIC);
            s = sqlite_status(db, sqlite3_step(app.handle));
            if (s != 0) return s;
        }
    }
    return 0;
}

int32_t insert_item(sqlite3* db, const keychain_new_item* item) {
    statement st;
    int32_t s = prepare(db, "SELECT 1 FROM items WHERE class=? AND service=? AND account=?", &st);
    if (s != 0) return s;
    bind_query(st.handle, 1, &item->query);
    int rc = sqlite3_step(st.handle);
    // The existence check and the insert run under the transaction begun by keychain_store_add, so
    // no other connection can add the same key between them.
    if (rc == SQLITE_ROW) return KEYCHAIN_DUPLICATE_ITEM;
    if (rc != SQLITE_DONE) return sqlite_status(db, rc);
    statement add;
    s = prepare(db,
                "INSERT INTO items(class, service, account, label, data, created, modified,"
                " access_descriptor) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                &add);
    if (s != 0) return s;
    int64_t now = now_ns();
    bind_query(add.handle, 1, &item->query);
    sqlite3_bind_text(add.handle, 4, item->label, -1, SQLITE_STATIC);
    sqlite3_bind_blob64(add.handle, 5, item->data, item->length, SQLITE_STATIC);
    sqlite3_bind_int64(add.handle, 6, now);
    sqlite3_bind_int64(add.handle, 7, now);
    sqlite3_bind_text(add.handle, 8, item->access->descriptor, -1, SQLITE_STATIC);
    s = sqlite_status(db, sqlite3_step(add.handle));
    if (s != 0) return s;
    // The rowid of the items row just inserted becomes the item that the acl rows refer to.
    return insert_access(db, sqlite3_last_insert_rowid(db), item->access);
}

int32_t load_applications(sqlite3* db, sqlite3_int64 acl, keychain_access* access,
                          const char* authorization, bool any_application) {
    statement st;
    int32_t s =
        prepare(db, "SELECT identity FROM acl_application WHERE acl=? ORDER BY position", &st);
    if (s != 0) return s;
    sqlite3_bind_int64(st.handle, 1, acl);
    const char* identities[64];
    size_t count = 0;
    int rc;
    // Every way out of the loop passes the frees below.
    while ((rc = sqlite3_step(st.handle)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st.handle, 0);
        if (count == 64 || !text) {
            s = KEYCHAIN_INVALID_KEYCHAIN;
            break;
        }
        // The text is copied because SQLite's pointer is invalidated by the next step.
        identities[count] = strdup(reinterpret_cast<const char*>(text));
        if (!identities[count]) {
            s = KEYCHAIN_IO_ERROR;
            break;
        }
        ++count;
    }
    // An early break leaves rc at SQLITE_ROW, so neither branch runs and the status set inside the
    // loop stands; with more than 64 identities the result is KEYCHAIN_INVALID_KEYCHAIN.
    if (rc == SQLITE_DONE)
        s = keychain_access_add_entry(access, authorization, any_application ? nullptr : identities,
                                      count) == 0
                ? 0
                : KEYCHAIN_IO_ERROR;
    else if (rc != SQLITE_ROW)
        s = sqlite_status(db, rc);
    for (size_t i = 0; i < count; ++i) free(const_cast<char*>(identities[i]));
    return s;
}

int32_t load_entries(sqlite3* db, keychain_item item, keychain_access* access) {
    statement st;
    int32_t s = prepare(db,
                        "SELECT id, authorization, any_application FROM acl WHERE item=?"
                        " ORDER BY position",
                        &st);
    if (s != 0) return s;
    sqlite3_bind_int64(st.handle, 1, item);
    int rc;
    while ((rc = sqlite3_step(st.handle)) == SQLITE_ROW) {
        const unsigned char* authorization = sqlite3_column_text(st.handle, 1);
        // An acl row without an authorization cannot be rebuilt, so the whole access list is
        // refused.
        if (!authorization) return KEYCHAIN_INVALID_KEYCHAIN;
        s = load_applications(db, sqlite3_column_int64(st.handle, 0), access,
                              reinterpret_cast<const char*>(authorization),
                              sqlite3_column_int(st.handle, 2) != 0);
        if (s != 0) return s;
    }
    // The loop ends only on a non-row code, so SQLITE_DONE maps to 0 and anything else to its
    // error.
    return sqlite_status(db, rc);
}

int32_t load_access(sqlite3* db, keychain_item item, keychain_access** out) {
    statement st;
    int32_t s = select_item_row(db, "SELECT access_descriptor FROM items WHERE id=?", item, &st);
    if (s != 0) return s;
    keychain_access* access =
        keychain_access_new(reinterpret_cast<const char*>(sqlite3_column_text(st.handle, 0)));
    if (!access) return KEYCHAIN_IO_ERROR;
    s = load_entries(db, item, access);
    if (s != 0) {
        keychain_access_free(access);
        return s;
    }
    *out = access;
    return 0;
}

// Whether the running program may read the item's data without asking the user.
int32_t may_decrypt(keychain* kc, keychain_item item, bool* out) {
    char self[PATH_MAX];
    if (running_application_identity(self, sizeof self) != 0) return KEYCHAIN_IO_ERROR;
    keychain_access* access = nullptr;
    // Goes through the public call, which connects; copy_data relies on kc->db being open once
    // this returns 0.
    int32_t s = keychain_store_copy_access(kc, item, &access);
    if (s != 0) return s;
    *out = keychain_access_trusts(access, KEYCHAIN_AUTHORIZATION_DECRYPT, self);
    keychain_access_free(access);
    return 0;
}

}  // namespace

int32_t keychain_store_open(const char* path, keychain** out) {
    *out = nullptr;
    // Only an absolute path is accepted, and the length check makes the memcpy below fit the fixed
    // buffer.
    if (path[0] != '/' || strlen(path) >= PATH_MAX) return KEYCHAIN_NO_SUCH_KEYCHAIN;
    int32_t s = keychain_file_create(path);
    if (s != 0) return s;
    // calloc leaves db null, so nothing is read from the file until the first call that needs it.
    keychain* kc = static_cast<keychain*>(calloc(1, sizeof(keychain)));
    if (!kc) return KEYCHAIN_IO_ERROR;
    memcpy(kc->path, path, strlen(path) + 1);
    *out = kc;
    return 0;
}

void keychain_store_release(keychain* kc) {
    if (!kc) return;
    // Closing a null db does nothing, so a handle that was never connected is released as well.
    sqlite3_close(kc->db);
    free(kc);
}

int32_t keychain_store_find(keychain* kc, const keychain_query* query, keychain_matches* out) {
    *out = keychain_matches{};
    statement st;
    int32_t s = connect_and_prepare(kc,
                                    "SELECT id FROM items WHERE class=? AND service=? AND account=?"
                                    " ORDER BY id",
                                    &st);
    if (s != 0) return s;
    bind_query(st.handle, 1, query);
    int rc;
    while ((rc = sqlite3_step(st.handle)) == SQLITE_ROW) {
        // Only the first KEYCHAIN_MAX_MATCHES ids are kept, but every row is counted; six matches
        // give a count of 6 and the four lowest ids.
        if (out->count < KEYCHAIN_MAX_MATCHES)
            out->items[out->count] = sqlite3_column_int64(st.handle, 0);
        ++out->count;
    }
    if (rc != SQLITE_DONE) return sqlite_status(kc->db, rc);
    return out->count ? 0 : KEYCHAIN_ITEM_NOT_FOUND;
}

int32_t keychain_store_copy_dates(keychain* kc, keychain_item item, keychain_dates* out) {
    *out = keychain_dates{};
    statement st;
    int32_t s = connect(kc);
    if (s == 0)
        s = select_item_row(kc->db, "SELECT created, modified FROM items WHERE id=?", item, &st);
    if (s != 0) return s;
    out->has_created = sqlite3_column_type(st.handle, 0) != SQLITE_NULL;
    out->has_modified = sqlite3_column_type(st.handle, 1) != SQLITE_NULL;
    // A NULL column reads as 0, so the has_ flags are the only way to tell a missing date from
    // zero.
    out->created = sqlite3_column_int64(st.handle, 0);
    out->modified = sqlite3_column_int64(st.handle, 1);
    return 0;
}

int32_t keychain_store_copy_data(keychain* kc, keychain_item item, keychain_data* out) {
    *out = keychain_data{};
    bool trusted = false;
    int32_t s = may_decrypt(kc, item, &trusted);
    if (s != 0) return s;
    // There is no one to ask: a program the item does not trust is refused.
    if (!trusted)
        return interaction_allowed ? KEYCHAIN_AUTH_FAILED : KEYCHAIN_INTERACTION_NOT_ALLOWED;
    statement st;
    s = select_item_row(kc->db, "SELECT data FROM items WHERE id=?", item, &st);
    if (s != 0) return s;
    size_t length = static_cast<size_t>(sqlite3_column_bytes(st.handle, 0));
    const void* bytes = sqlite3_column_blob(st.handle, 0);
    // At least one byte is allocated, so empty data still yields non-null bytes and length 0,
    // which a caller can tell apart from a failure.
    out->bytes = static_cast<unsigned char*>(malloc(length ? length : 1));
    if (!out->bytes) return KEYCHAIN_IO_ERROR;
    if (length) memcpy(out->bytes, bytes, length);
    out->length = length;
    return 0;
}

int32_t keychain_store_add(keychain* kc, const keychain_new_item* item) {
    bool own = false;
    int32_t s = connect(kc);
    if (s == 0) s = begin_change(kc->db, &own);
    if (s != 0) return s;
    return end_change(kc->db, own, insert_item(kc->db, item));
}

int32_t keychain_store_update_data(keychain* kc, const keychain_query* query, const void* data,
                                   size_t length) {
    statement st;
    int32_t s = connect_and_prepare(
        kc,
        "UPDATE items SET data=?1, modified=CASE WHEN created >= ?2 THEN created + 1"
        " ELSE ?2 END WHERE class=?3 AND service=?4 AND account=?5",
        &st);
    if (s != 0) return s;
    sqlite3_bind_blob64(st.handle, 1, data, length, SQLITE_STATIC);
    sqlite3_bind_int64(st.handle, 2, now_ns());
    bind_query(st.handle, 3, query);
    s = sqlite_status(kc->db, sqlite3_step(st.handle));
    if (s != 0) return s;
    // A key that matches no row changes nothing and is reported as not found.
    return sqlite3_changes(kc->db) ? 0 : KEYCHAIN_ITEM_NOT_FOUND;
}

int32_t keychain_store_delete(keychain* kc, const keychain_query* query) {
    bool own = false;
    int32_t s = connect(kc);
    if (s == 0) s = begin_change(kc->db, &own);
    if (s != 0) return s;
    // The order matters: the first two deletes find their rows through items, which must still be
    // there; the last statement's change count alone decides not found.
    static const char* const steps[] = {
        "DELETE FROM acl_application WHERE acl IN (SELECT acl.id FROM acl JOIN items"
        " ON acl.item = items.id WHERE class=? AND service=? AND account=?)",
        "DELETE FROM acl WHERE item IN (SELECT id FROM items WHERE class=? AND service=?"
        " AND account=?)",
        "DELETE FROM items WHERE class=? AND service=? AND account=?",
    };
    for (const char* sql : steps) {
        statement st;
        s = prepare(kc->db, sql, &st);
        if (s != 0) break;
        bind_query(st.handle, 1, query);
        s = sqlite_status(kc->db, sqlite3_step(st.handle));
        if (s != 0) break;
    }
    if (s == 0 && sqlite3_changes(kc->db) == 0) s = KEYCHAIN_ITEM_NOT_FOUND;
    return end_change(kc->db, own, s);
}

int32_t keychain_store_begin_exclusive(keychain* kc) {
    int32_t s = connect(kc);
    // A transaction already open on this handle, exclusive or read, makes the begin fail rather
    // than nest.
    if (s == 0 && !sqlite3_get_autocommit(kc->db)) return KEYCHAIN_IO_ERROR;
    return s != 0 ? s : exec(kc->db, "BEGIN EXCLUSIVE");
}

int32_t keychain_store_end_exclusive(keychain* kc, bool commit) {
    // With no connection, or no transaction open, there is nothing to end.
    if (!kc->db || sqlite3_get_autocommit(kc->db)) return KEYCHAIN_IO_ERROR;
    return commit ? finish(kc->db, 0) : exec(kc->db, "ROLLBACK");
}

int32_t keychain_store_begin_read(keychain* kc) {
    int32_t s = connect(kc);
    if (s == 0 && !sqlite3_get_autocommit(kc->db)) return KEYCHAIN_IO_ERROR;
    if (s == 0) s = exec(kc->db, "BEGIN");
    // A deferred transaction sees the file from its first read on: that read is made here, so
    // the view starts (or waits for a change to end) at its begin.
    if (s == 0) s = exec(kc->db, "SELECT count(*) FROM sqlite_master");
    // Rolls back only a transaction that the steps above actually opened.
    if (s != 0 && kc->db && !sqlite3_get_autocommit(kc->db))
        sqlite3_exec(kc->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return s;
}

int32_t keychain_store_end_read(keychain* kc) {
    if (!kc->db || sqlite3_get_autocommit(kc->db)) return KEYCHAIN_IO_ERROR;
    // A view makes no changes, so rolling back simply releases its read lock.
    return exec(kc->db, "ROLLBACK");
}

int32_t keychain_store_copy_access(keychain* kc, keychain_item item, keychain_access** out) {
    *out = nullptr;
    int32_t s = connect(kc);
    return s != 0 ? s : load_access(kc->db, item, out);
}

void keychain_store_set_user_interaction_allowed(bool allowed) {
    interaction_allowed = allowed;
}

bool keychain_store_user_interaction_allowed(void) {
    return interaction_allowed;
}

int32_t keychain_status_for_error(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return KEYCHAIN_AUTH_FAILED;
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return KEYCHAIN_NO_SUCH_KEYCHAIN;
        case ENOMEM:
            return KEYCHAIN_ALLOCATE;
        case EMFILE:
        case ENFILE:
            return KEYCHAIN_TOO_MANY_FILES;
        default:
            return KEYCHAIN_IO_ERROR;
    }
}

void keychain_data_free(keychain_data* data) {
    // Accepts a null pointer and data that was never filled, and zeroing the struct afterwards
    // makes a second free a no-op.
    if (!data || !data->bytes) return;
    // What passed through here may be secret.
    explicit_bzero(data->bytes, data->length);
    free(data->bytes);
    *data = keychain_data{};
}
