// Verifies the code seal of an application bundle: Contents/_CodeSignature/CodeResources,
// one line per sealed file: its SHA-256 as 64 lowercase hexadecimal digits, two blanks, and
// its path relative to the Contents folder. Every listed file must be a regular file (a
// symbolic link to one counts) and match; the seal itself must be a regular file too.
#pragma once

#include <stddef.h>

enum { SEAL_DAMAGED = -1, SEAL_UNCHECKED = -2 };

// 0 when the seal verifies and lists every path in `required` (at most 8). SEAL_DAMAGED when
// it does not, with a short reason ("no seal", "MacOS/x is not sealed", …) written into
// `reason`; SEAL_UNCHECKED when the system lacks the descriptors or memory to check it, with
// what could not be read and why ("MacOS/x: Too many open files"). `record_folder`,
// when not null, holds the verification records (seal_record.h) that spare re-hashing the
// files that have not changed since they last matched, one for each bundle.
int code_seal_verify(const char* contents, const char* const* required, size_t required_count,
                     const char* record_folder, char* reason, size_t reason_size);

// One seal line, its line feed removed: the digest and the path, both pointing into the line.
struct seal_line {
    const char* digest;  // 64 lowercase hexadecimal digits (not terminated)
    const char* path;    // relative, without empty, "." or ".." components (not terminated)
    size_t path_length;
};

// 0 with `out` filled when the `length` bytes at `line` are a well-formed seal line; else -1.
int parse_seal_line(const char* line, size_t length, seal_line* out);
