#include "private_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const mode_t PRIVATE = 0700;

// Gives the folder at `path`, when it is the process's own, mode 0700. The mode is set on the
// very folder that was checked, through its descriptor: O_PATH opens even a folder of mode 000,
// and fchmod refuses such a descriptor, so the change goes through its /proc link.
int make_own_folder_private(const char* path) {
    int fd = open(path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? ENOTDIR : errno;
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : st.st_uid != geteuid() ? EPERM : 0;
    if (error == 0 && (st.st_mode & 07777) != PRIVATE) {
        char link[32];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (chmod(link, PRIVATE) != 0) error = errno;
    }
    close(fd);
    return error;
}

}  // namespace

int make_private_folder(const char* path) {
    if (mkdir(path, PRIVATE) != 0) return errno == EEXIST ? 0 : errno;
    return make_own_folder_private(path);
}

int keep_private_folder(const char* path) {
    if (mkdir(path, PRIVATE) != 0 && errno != EEXIST) return errno;
    return make_own_folder_private(path);
}
