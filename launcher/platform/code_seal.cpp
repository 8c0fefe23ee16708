#include "code_seal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxRequired = 8;
constexpr size_t kHexLength = 64;
constexpr size_t kMaxPath = 1023;

int refuse(char* reason, size_t size, const char* format, const char* what) {
    snprintf(reason, size, format, what);
    return -1;
}

bool lower_hex(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A sealed path stays inside the bundle: relative, no empty, "." or ".." component.
bool inside_bundle(const char* path) {
    if (!path[0] || path[0] == '/') return false;
    const char* component = path;
    for (;;) {
        const char* end = strchr(component, '/');
        size_t length = end ? static_cast<size_t>(end - component) : strlen(component);
        if (length == 0 || (length == 1 && component[0] == '.') ||
            (length == 2 && component[0] == '.' && component[1] == '.')) {
            return false;
        }
        if (!end) return true;
        component = end + 1;
    }
}

// Writes the file's SHA-256 in lowercase hex; -1 with errno set when it cannot be read.
int file_digest(const char* path, char hex[kHexLength + 1]) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    int result = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 ? 0 : -1;
    unsigned char buffer[16384];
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
    int saved = errno;
    EVP_MD_CTX_free(context);
    close(fd);
    errno = saved;
    if (result != 0) return -1;
    for (unsigned i = 0; i < length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return 0;
}

// Checks one seal line (its line feed removed) against the file it names.
int check_line(const char* contents, char* line, size_t number, char* reason, size_t size) {
    char where[32];
    snprintf(where, sizeof where, "%zu", number);
    size_t length = strlen(line);
    if (length < kHexLength + 3 || !lower_hex(line, kHexLength) || line[kHexLength] != ' ' ||
        line[kHexLength + 1] != ' ' || !inside_bundle(line + kHexLength + 2)) {
        return refuse(reason, size, "malformed seal line %s", where);
    }
    const char* relative = line + kHexLength + 2;
    char path[PATH_MAX];
    int written = snprintf(path, sizeof path, "%s/%s", contents, relative);
    if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
        return refuse(reason, size, "malformed seal line %s", where);
    }
    char actual[kHexLength + 1];
    if (file_digest(path, actual) != 0) {
        return refuse(reason, size, errno == ENOENT ? "%s is missing" : "%s is unreadable",
                      relative);
    }
    if (memcmp(actual, line, kHexLength) != 0) {
        return refuse(reason, size, "%s does not match the seal", relative);
    }
    return 0;
}

}  // namespace

int code_seal_verify(const char* contents, const char* const* required, size_t required_count,
                     char* reason, size_t reason_size) {
    if (required_count > kMaxRequired) return refuse(reason, reason_size, "%s", "too many paths");
    char seal_path[PATH_MAX];
    int written =
        snprintf(seal_path, sizeof seal_path, "%s/_CodeSignature/CodeResources", contents);
    if (written < 0 || static_cast<size_t>(written) >= sizeof seal_path) {
        return refuse(reason, reason_size, "%s", "no seal");
    }
    FILE* seal = fopen(seal_path, "re");
    if (!seal)
        return refuse(reason, reason_size, "%s", errno == ENOENT ? "no seal" : "unreadable seal");

    bool listed[kMaxRequired] = {};
    char line[kHexLength + 2 + kMaxPath + 2];
    size_t number = 0;
    int result = 0;
    while (result == 0 && fgets(line, sizeof line, seal)) {
        ++number;
        size_t length = strlen(line);
        if (length == 0 || line[length - 1] != '\n') {
            char where[32];
            snprintf(where, sizeof where, "%zu", number);
            result = refuse(reason, reason_size, "malformed seal line %s", where);
            break;
        }
        line[length - 1] = '\0';
        result = check_line(contents, line, number, reason, reason_size);
        for (size_t i = 0; result == 0 && i < required_count; ++i) {
            if (strcmp(line + kHexLength + 2, required[i]) == 0) listed[i] = true;
        }
    }
    if (result == 0 && ferror(seal)) result = refuse(reason, reason_size, "%s", "unreadable seal");
    fclose(seal);
    for (size_t i = 0; result == 0 && i < required_count; ++i) {
        if (!listed[i]) result = refuse(reason, reason_size, "%s is not sealed", required[i]);
    }
    return result;
}
