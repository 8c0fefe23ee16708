// A record of sealed files already found to match, so that a start re-hashes only what changed.
//
// Each entry says: the file with this identity (device, inode, size, modification and change
// times to the nanosecond) had this SHA-256. Any write, truncation, chmod or utimes sets the
// change time to the present, which nobody but the system clock can set back, so a file whose
// identity is unchanged still has the recorded bytes. A file is recorded only once its last
// change lies SETTLE_SECONDS behind the moment its check began: a change within the same
// timestamp tick (jiffies, or whole seconds on coarse file systems) as a recorded one would
// otherwise keep its identity. The record is a cache: absent, corrupt, foreign or not ours to
// trust, it is simply empty and every file is hashed.
//
// Each bundle has a record of its own, named for the bundle's path, so that installs started
// in turn each keep theirs; a folder keeps the records of at most SEAL_RECORDS_KEPT bundles.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

enum { SEAL_DIGEST_LENGTH = 64, SETTLE_SECONDS = 2, SEAL_RECORDS_KEPT = 8 };

struct file_identity {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modified_seconds;
    int64_t modified_nanoseconds;
    int64_t changed_seconds;
    int64_t changed_nanoseconds;
};

struct seal_record_entry {
    file_identity identity;
    char digest[SEAL_DIGEST_LENGTH];  // lowercase hex, as in the seal
};

struct seal_record {
    seal_record_entry* entries;
    size_t count;
    size_t capacity;
};

file_identity identity_of(const struct stat* st);
bool same_identity(const file_identity* a, const file_identity* b);

// Whether a file last changed at `identity` may be recorded by a check that began at `began`.
bool identity_settled(const file_identity* identity, const struct timespec* began);

// Fills `record` from the file at `path`; an empty record when it is missing, not a regular
// file, not owned by the effective user, writable by group or others, or not well formed.
void seal_record_read(const char* path, seal_record* record);

// Whether `record` holds a file with exactly this identity and digest.
bool seal_record_vouches(const seal_record* record, const file_identity* identity,
                         const char* digest);

// Adds an entry; -1 when memory runs out (the record is then just smaller).
int seal_record_add(seal_record* record, const file_identity* identity, const char* digest);

// The path of the record in `folder` for the bundle whose Contents folder is `contents`:
// "<folder>/seal-record-<16 hexadecimal digits of a hash of the path>". 0, or -1 when it does
// not fit `size`.
int seal_record_path(const char* folder, const char* contents, char* out, size_t size);

// Replaces the file at `path` (mode 0600, in a folder made or kept mode 0700, whatever the
// umask) through a temporary file and a rename, so that concurrent starts never see half a
// record. When it adds a record to its folder, the least recently written records beyond
// SEAL_RECORDS_KEPT are removed. A failure leaves the old one; either way nothing is reported.
void seal_record_write(const char* path, seal_record* record);

void seal_record_free(seal_record* record);
