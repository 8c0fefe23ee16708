// Verifies the code seal of an application bundle: Contents/_CodeSignature/CodeResources,
// one line per sealed file: its SHA-256 as 64 lowercase hexadecimal digits, two blanks, and
// its path relative to the Contents folder. Every listed file must exist and match.
#pragma once

#include <stddef.h>

// 0 when the seal verifies and lists every path in `required` (at most 8); else -1 with a
// short reason ("no seal", "MacOS/x is not sealed", …) written into `reason`.
int code_seal_verify(const char* contents, const char* const* required, size_t required_count,
                     char* reason, size_t reason_size);
