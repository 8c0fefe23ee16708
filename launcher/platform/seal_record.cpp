#include "seal_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "private_folder.h"
#include "regular_file.h"

namespace {

// The file: this header, then `count` entries sorted by device and inode, in the machine's
// own byte order (the record never leaves the machine that wrote it).
struct record_header {
    char magic[8];
    uint64_t count;
};

const char MAGIC[8] = {'S', 'E', 'A', 'L', 'R', 'E', 'C', '1'};
const char RECORD_PREFIX[] = "seal-record-";
const size_t HASH_DIGITS = 16;
const size_t MAX_ENTRIES = 1 << 20;

static_assert(sizeof(record_header) == 16);
static_assert(sizeof(seal_record_entry) == 7 * 8 + SEAL_DIGEST_LENGTH);

int by_file(const seal_record_entry* a, const seal_record_entry* b) {
    if (a->identity.device != b->identity.device)
        return a->identity.device < b->identity.device ? -1 : 1;
    if (a->identity.inode != b->identity.inode)
        return a->identity.inode < b->identity.inode ? -1 : 1;
    return 0;
}

int compare_entries(const void* a, const void* b) {
    return by_file(static_cast<const seal_record_entry*>(a),
                   static_cast<const seal_record_entry*>(b));
}

// Only a record that nobody but its owner, the user running this check, can have written.
bool trustworthy(const struct stat* st) {
    return st->st_uid == geteuid() && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool write_all(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// FNV-1a: a record's name only has to tell bundles apart; a collision costs a full check.
uint64_t path_hash(const char* path) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        hash ^= *p;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A bundle's record in the folder: the prefix and exactly the hash's digits (a temporary file
// has a suffix more).
bool is_record_name(const char* name) {
    size_t prefix = sizeof RECORD_PREFIX - 1;
    return strncmp(name, RECORD_PREFIX, prefix) == 0 && strlen(name) == prefix + HASH_DIGITS;
}

struct written_record {
    struct timespec written;
    char name[sizeof RECORD_PREFIX + HASH_DIGITS];
};

int by_age(const void* a, const void* b) {
    const timespec& x = static_cast<const written_record*>(a)->written;
    const timespec& y = static_cast<const written_record*>(b)->written;
    if (x.tv_sec != y.tv_sec) return x.tv_sec < y.tv_sec ? -1 : 1;
    return x.tv_nsec < y.tv_nsec ? -1 : x.tv_nsec > y.tv_nsec ? 1 : 0;
}

// Removes the least recently written records in `folder` beyond SEAL_RECORDS_KEPT. What cannot
// be listed or removed stays; the folder is read only up to a bound.
void prune_records(const char* folder) {
    const size_t max_listed = 4 * SEAL_RECORDS_KEPT;
    written_record found[max_listed];
    size_t count = 0;
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        if (!is_record_name(entry->d_name) ||
            fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        found[count].written = st.st_mtim;
        memcpy(found[count].name, entry->d_name, sizeof found[count].name);
        if (++count == max_listed) break;
    }
    if (count > SEAL_RECORDS_KEPT) {
        qsort(found, count, sizeof found[0], by_age);
        for (size_t i = 0; i < count - SEAL_RECORDS_KEPT; ++i)
            (void)unlinkat(dirfd(dir), found[i].name, 0);  // a record less only costs a check
    }
    closedir(dir);
}

}  // namespace

int seal_record_path(const char* folder, const char* contents, char* out, size_t size) {
    int n = snprintf(out, size, "%s/%s%016llx", folder, RECORD_PREFIX,
                     static_cast<unsigned long long>(path_hash(contents)));
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : 0;
}

file_identity identity_of(const struct stat* st) {
    return file_identity{static_cast<uint64_t>(st->st_dev),
                         static_cast<uint64_t>(st->st_ino),
                         static_cast<int64_t>(st->st_size),
                         st->st_mtim.tv_sec,
                         st->st_mtim.tv_nsec,
                         st->st_ctim.tv_sec,
                         st->st_ctim.tv_nsec};
}

bool same_identity(const file_identity* a, const file_identity* b) {
    return memcmp(a, b, sizeof *a) == 0;
}

bool identity_settled(const file_identity* identity, const struct timespec* began) {
    return identity->changed_seconds <= began->tv_sec - SETTLE_SECONDS;
}

void seal_record_read(const char* path, seal_record* record) {
    *record = seal_record{};
    struct stat st;
    int fd = open_regular_file(path, O_NOFOLLOW, &st);
    if (fd < 0) return;
    record_header header;
    size_t size = static_cast<size_t>(st.st_size);
    bool usable = trustworthy(&st) && size >= sizeof header &&
                  (size - sizeof header) % sizeof(seal_record_entry) == 0 &&
                  (size - sizeof header) / sizeof(seal_record_entry) <= MAX_ENTRIES;
    char* bytes = usable ? static_cast<char*>(malloc(size + 1)) : nullptr;
    // One byte more than fstat reported tells a record that grew under us from a whole one.
    if (bytes && read_to_end(fd, bytes, size + 1) == static_cast<ssize_t>(size)) {
        memcpy(&header, bytes, sizeof header);
        size_t count = (size - sizeof header) / sizeof(seal_record_entry);
        if (memcmp(header.magic, MAGIC, sizeof MAGIC) == 0 && header.count == count) {
            memmove(bytes, bytes + sizeof header, size - sizeof header);
            record->entries = reinterpret_cast<seal_record_entry*>(bytes);
            record->count = record->capacity = count;
            bytes = nullptr;
        }
    }
    free(bytes);
    close(fd);
}

bool seal_record_vouches(const seal_record* record, const file_identity* identity,
                         const char* digest) {
    seal_record_entry key{};
    key.identity = *identity;
    const void* found = record->count == 0 ? nullptr
                                           : bsearch(&key, record->entries, record->count,
                                                     sizeof key, compare_entries);
    const seal_record_entry* entry = static_cast<const seal_record_entry*>(found);
    return entry && same_identity(&entry->identity, identity) &&
           memcmp(entry->digest, digest, SEAL_DIGEST_LENGTH) == 0;
}

int seal_record_add(seal_record* record, const file_identity* identity, const char* digest) {
    if (record->count == MAX_ENTRIES) return -1;
    if (record->count == record->capacity) {
        size_t capacity = record->capacity ? 2 * record->capacity : 64;
        void* grown = realloc(record->entries, capacity * sizeof(seal_record_entry));
        if (!grown) return -1;
        record->entries = static_cast<seal_record_entry*>(grown);
        record->capacity = capacity;
    }
    seal_record_entry* entry = &record->entries[record->count++];
    entry->identity = *identity;
    memcpy(entry->digest, digest, SEAL_DIGEST_LENGTH);
    return 0;
}

void seal_record_write(const char* path, seal_record* record) {
    char temporary[PATH_MAX];
    int n = snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temporary) return;
    // The folder is the temporary name up to its last "/", cut there while it is used (a copy
    // would cost a small stack another PATH_MAX).
    char* slash = strrchr(temporary, '/');
    if (!slash || slash == temporary) return;
    *slash = '\0';
    int folder = keep_private_folder(temporary);
    *slash = '/';
    if (folder != 0) return;
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) return;
    // 0600 whatever the umask: a record its owner cannot read is no record.
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        unlink(temporary);
        return;
    }
    if (record->count > 0)
        qsort(record->entries, record->count, sizeof(seal_record_entry), compare_entries);
    record_header header{};
    memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.count = record->count;
    bool written = write_all(fd, &header, sizeof header) &&
                   write_all(fd, record->entries, record->count * sizeof(seal_record_entry));
    struct stat st;
    bool added = lstat(path, &st) != 0;
    if (close(fd) != 0 || !written || rename(temporary, path) != 0) {
        unlink(temporary);
        return;
    }
    if (added) {
        *slash = '\0';  // the temporary name is gone now
        prune_records(temporary);
    }
}

void seal_record_free(seal_record* record) {
    free(record->entries);
    *record = seal_record{};
}
