#include "keychain_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keychain_store.h"
#include "private_folder.h"

namespace {

// Creates the missing folders above `path`.
int32_t make_parent_folders(const char* path) {
    char prefix[PATH_MAX];
    size_t length = strlen(path);
    if (length >= sizeof prefix) return KEYCHAIN_NO_SUCH_KEYCHAIN;
    memcpy(prefix, path, length + 1);
    for (char* p = prefix + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        int error = make_private_folder(prefix);
        if (error != 0) return keychain_status_for_error(error);
        *p = '/';
    }
    return 0;
}

// A new file is 0600 whatever the umask (SQLite gives its journal the file's mode); one that
// exists is left as it is.
int32_t make_file_if_missing(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        int32_t s = fchmod(fd, 0600) == 0 ? 0 : keychain_status_for_error(errno);
        if (close(fd) != 0 && s == 0) s = KEYCHAIN_IO_ERROR;
        return s;
    }
    if (errno != EEXIST) return keychain_status_for_error(errno);
    struct stat st {};
    if (lstat(path, &st) != 0) return keychain_status_for_error(errno);
    return S_ISREG(st.st_mode) ? 0 : KEYCHAIN_INVALID_KEYCHAIN;
}

// What group and others may do.
const mode_t FOREIGN_PERMISSIONS = S_IRWXG | S_IRWXO;

// The side files SQLite keeps beside a database while it works on it.
const char* const SIDE_FILE_SUFFIXES[] = {"-journal", "-wal", "-shm"};

// A descriptor of ours, closed when it goes out of scope.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Takes every permission of group and others from the open `fd`, which must be the account's
// own and of the type `type` (S_IFREG, S_IFDIR).
int32_t keep_private(int fd, mode_t type) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return keychain_status_for_error(errno);
    if ((st.st_mode & S_IFMT) != type || st.st_uid != geteuid()) return KEYCHAIN_AUTH_FAILED;
    if ((st.st_mode & FOREIGN_PERMISSIONS) == 0) return 0;
    return fchmod(fd, st.st_mode & S_IRWXU) == 0 ? 0 : keychain_status_for_error(errno);
}

// A side file of SQLite's named `name` in the folder `folder`, when there is one.
int32_t keep_side_file_private(int folder, const char* name) {
    descriptor file;
    file.fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0 && errno == ENOENT) return 0;
    // A link is nobody's own file: whoever made it may change where it points.
    if (file.fd < 0)
        return errno == ELOOP ? KEYCHAIN_AUTH_FAILED : keychain_status_for_error(errno);
    return keep_private(file.fd, S_IFREG);
}

}  // namespace

int32_t keychain_file_create(const char* path) {
    int32_t s = make_parent_folders(path);
    return s != 0 ? s : make_file_if_missing(path);
}

int32_t keychain_file_make_private(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash || slash[1] == '\0') return KEYCHAIN_NO_SUCH_KEYCHAIN;
    const char* name = slash + 1;
    char folder_path[PATH_MAX];
    size_t folder_length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (folder_length >= sizeof folder_path) return KEYCHAIN_NO_SUCH_KEYCHAIN;
    memcpy(folder_path, path, folder_length);
    folder_path[folder_length] = '\0';

    descriptor folder;
    folder.fd = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) return keychain_status_for_error(errno);
    int32_t s = keep_private(folder.fd, S_IFDIR);
    if (s != 0) return s;
    // Opened for writing: SQLite would quietly fall back to reading a file it may not write.
    descriptor file;
    file.fd = openat(folder.fd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return keychain_status_for_error(errno);
    s = keep_private(file.fd, S_IFREG);
    for (const char* suffix : SIDE_FILE_SUFFIXES) {
        char side[NAME_MAX + 1];
        int n = snprintf(side, sizeof side, "%s%s", name, suffix);
        if (s == 0 && (n < 0 || static_cast<size_t>(n) >= sizeof side))
            s = KEYCHAIN_NO_SUCH_KEYCHAIN;
        if (s == 0) s = keep_side_file_private(folder.fd, side);
    }
    return s;
}
