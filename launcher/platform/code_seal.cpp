#include "code_seal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "regular_file.h"
#include "seal_record.h"

namespace {

constexpr size_t kMaxRequired = 8;
constexpr size_t kHexLength = SEAL_DIGEST_LENGTH;
constexpr size_t kMaxPath = 1023;
// A seal of a whole runtime is a few hundred kilobytes; this only bounds the memory it takes.
constexpr size_t kMaxSeal = 64 * 1024 * 1024;

int refuse(char* reason, size_t size, const char* format, const char* what) {
    snprintf(reason, size, format, what);
    return SEAL_DAMAGED;
}

bool is_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// The bundle could not be checked for want of descriptors or memory: that says nothing of its
// bytes. SEAL_UNCHECKED with "<what>: <the system's text>".
int unchecked(char* reason, size_t size, const char* what, int error) {
    snprintf(reason, size, "%s: %s", what, strerror(error));
    return SEAL_UNCHECKED;
}

// A file that cannot be opened or read: unchecked when the system ran short, else damaged.
int unreadable(char* reason, size_t size, const char* relative, int error) {
    if (is_shortage(error)) return unchecked(reason, size, relative, error);
    return refuse(reason, size, error == ENOENT ? "%s is missing" : "%s is unreadable", relative);
}

int refuse_line(char* reason, size_t size, size_t number) {
    char where[32];
    snprintf(where, sizeof where, "%zu", number);
    return refuse(reason, size, "malformed seal line %s", where);
}

bool lower_hex(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A sealed path stays inside the bundle: relative, no empty, "." or ".." component.
bool inside_bundle(const char* path, size_t length) {
    if (length == 0 || path[0] == '/') return false;
    const char* end = path + length;
    for (const char* component = path;;) {
        const char* slash =
            static_cast<const char*>(memchr(component, '/', static_cast<size_t>(end - component)));
        size_t size = static_cast<size_t>((slash ? slash : end) - component);
        if (size == 0 || (size == 1 && component[0] == '.') ||
            (size == 2 && component[0] == '.' && component[1] == '.')) {
            return false;
        }
        if (!slash) return true;
        component = slash + 1;
    }
}

// The file's SHA-256 in lowercase hex, read from `fd` to its end; -1 with errno set (0 when
// the system gave no reason) when it cannot be read or hashed.
int file_digest(int fd, char hex[kHexLength + 1]) {
    errno = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    int result = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 ? 0 : -1;
    // Off the stack, which may be only a few dozen kilobytes (ulimit -s); the launcher hashes
    // one file at a time on one thread.
    static unsigned char buffer[65536];
    while (result == 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = -1;
        if (n <= 0) break;
        if (EVP_DigestUpdate(context, buffer, static_cast<size_t>(n)) != 1) result = -1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (result == 0 && (EVP_DigestFinal_ex(context, digest, &length) != 1 || length != 32)) {
        result = -1;
    }
    int error = errno;
    EVP_MD_CTX_free(context);
    errno = error;
    if (result != 0) return -1;
    for (unsigned i = 0; i < length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return 0;
}

// What one check needs besides the line: where it began, what is known and what it learns.
struct check_context {
    const char* contents;
    int contents_fd;  // the Contents folder, for looking files up below it; -1 when not open
    struct timespec began;
    seal_record known;    // read from the record: files that matched before
    seal_record matched;  // this seal's files that match now
    bool learned;         // `matched` holds a file that `known` did not vouch for
};

// Keeps a file that the record vouches for in `matched`; false when the record does not.
bool take_vouched(check_context* check, const struct stat* st, const seal_line* line) {
    file_identity identity = identity_of(st);
    if (!seal_record_vouches(&check->known, &identity, line->digest)) return false;
    seal_record_add(&check->matched, &identity, line->digest);
    return true;
}

// Checks the file of one parsed line; records it in `matched` when it may be trusted later.
int check_file(check_context* check, const seal_line* line, char* reason, size_t size,
               size_t number) {
    char relative[kMaxPath + 1];
    memcpy(relative, line->path, line->path_length);
    relative[line->path_length] = '\0';
    char path[PATH_MAX];
    int written = snprintf(path, sizeof path, "%s/%s", check->contents, relative);
    if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
        return refuse_line(reason, size, number);
    }
    // A file the record vouches for is known by its identity, which a stat gives without
    // opening it; anything else is opened, and the open explains a stat that failed.
    struct stat before;
    if (check->contents_fd >= 0 && fstatat(check->contents_fd, relative, &before, 0) == 0 &&
        S_ISREG(before.st_mode) && take_vouched(check, &before, line)) {
        return 0;
    }
    int fd = open_regular_file(path, 0, &before);
    if (fd == NOT_REGULAR_FILE) return refuse(reason, size, "%s is not a regular file", relative);
    if (fd < 0) return unreadable(reason, size, relative, errno);
    int result = 0;
    if (!take_vouched(check, &before, line)) {
        file_identity identity = identity_of(&before);
        char actual[kHexLength + 1];
        struct stat after;
        if (file_digest(fd, actual) != 0) {
            result = unreadable(reason, size, relative, errno);
        } else if (memcmp(actual, line->digest, kHexLength) != 0) {
            result = refuse(reason, size, "%s does not match the seal", relative);
        } else if (fstat(fd, &after) == 0) {
            // Only what stayed the same while it was read, and has settled, is worth keeping.
            file_identity now = identity_of(&after);
            if (same_identity(&identity, &now) && identity_settled(&identity, &check->began) &&
                seal_record_add(&check->matched, &identity, line->digest) == 0) {
                check->learned = true;
            }
        }
    }
    close(fd);
    return result;
}

// Reads the seal into a fresh, terminated buffer; 0, or -1 with the reason.
int read_seal(const char* contents, char** text, size_t* length, char* reason, size_t size) {
    char seal_path[PATH_MAX];
    int written =
        snprintf(seal_path, sizeof seal_path, "%s/_CodeSignature/CodeResources", contents);
    if (written < 0 || static_cast<size_t>(written) >= sizeof seal_path) {
        return refuse(reason, size, "%s", "no seal");
    }
    struct stat st;
    int fd = open_regular_file(seal_path, 0, &st);
    if (fd == NOT_REGULAR_FILE) return refuse(reason, size, "%s", "seal is not a regular file");
    if (fd < 0 && is_shortage(errno)) return unchecked(reason, size, "the seal", errno);
    if (fd < 0) return refuse(reason, size, "%s", errno == ENOENT ? "no seal" : "unreadable seal");
    size_t expected = static_cast<size_t>(st.st_size);
    char* buffer = expected <= kMaxSeal ? static_cast<char*>(malloc(expected + 2)) : nullptr;
    int error = expected <= kMaxSeal && !buffer ? ENOMEM : 0;
    ssize_t n = buffer ? read_to_end(fd, buffer, expected + 1) : -1;
    if (n < 0 && buffer) error = errno;
    close(fd);
    if (n < 0) {
        free(buffer);
        if (is_shortage(error)) return unchecked(reason, size, "the seal", error);
        return refuse(reason, size, "%s", "unreadable seal");
    }
    buffer[n] = '\0';
    *text = buffer;
    *length = static_cast<size_t>(n);
    return 0;
}

}  // namespace

int parse_seal_line(const char* line, size_t length, seal_line* out) {
    if (length < kHexLength + 3 || length > kHexLength + 2 + kMaxPath) return -1;
    if (memchr(line, '\0', length) || !lower_hex(line, kHexLength) || line[kHexLength] != ' ' ||
        line[kHexLength + 1] != ' ') {
        return -1;
    }
    const char* path = line + kHexLength + 2;
    size_t path_length = length - kHexLength - 2;
    if (!inside_bundle(path, path_length)) return -1;
    *out = seal_line{line, path, path_length};
    return 0;
}

int code_seal_verify(const char* contents, const char* const* required, size_t required_count,
                     const char* record_folder, char* reason, size_t reason_size) {
    char record_buffer[PATH_MAX];
    const char* record_path =
        record_folder &&
                seal_record_path(record_folder, contents, record_buffer, sizeof record_buffer) == 0
            ? record_buffer
            : nullptr;
    if (required_count > kMaxRequired) return refuse(reason, reason_size, "%s", "too many paths");
    check_context check{contents, -1, {}, {}, {}, false};
    clock_gettime(CLOCK_REALTIME, &check.began);
    char* text = nullptr;
    size_t length = 0;
    if (int refused = read_seal(contents, &text, &length, reason, reason_size)) return refused;
    // Looking the files up from the folder itself spares walking its path again for each one.
    check.contents_fd = open(contents, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (record_path) seal_record_read(record_path, &check.known);

    bool listed[kMaxRequired] = {};
    int result = 0;
    size_t number = 0;
    for (size_t start = 0; result == 0 && start < length;) {
        ++number;
        const char* end = static_cast<const char*>(memchr(text + start, '\n', length - start));
        seal_line line;
        if (!end ||
            parse_seal_line(text + start, static_cast<size_t>(end - text) - start, &line) != 0) {
            result = refuse_line(reason, reason_size, number);
            break;
        }
        result = check_file(&check, &line, reason, reason_size, number);
        for (size_t i = 0; result == 0 && i < required_count; ++i) {
            if (strlen(required[i]) == line.path_length &&
                memcmp(line.path, required[i], line.path_length) == 0) {
                listed[i] = true;
            }
        }
        start = static_cast<size_t>(end - text) + 1;
    }
    free(text);
    for (size_t i = 0; result == 0 && i < required_count; ++i) {
        if (!listed[i]) result = refuse(reason, reason_size, "%s is not sealed", required[i]);
    }
    if (result == 0 && record_path && check.learned) seal_record_write(record_path, &check.matched);
    seal_record_free(&check.known);
    seal_record_free(&check.matched);
    if (check.contents_fd >= 0) close(check.contents_fd);
    return result;
}
