// HMAC-SHA256, random bytes and a wipe the optimiser keeps.
#pragma once

#include <stddef.h>

enum { HMAC_SHA256_SIZE = 32 };

// out receives the 32-byte HMAC-SHA256 of `data` under `key`; -1 on failure, with errno set
// when the system gave a reason (ENOMEM when the library could not be loaded), else 0.
int hmac_sha256(const void* key, size_t key_length, const void* data, size_t data_length,
                unsigned char out[HMAC_SHA256_SIZE]);

// Fills `buffer` from the system's random source; cannot fail.
void random_bytes(void* buffer, size_t length);

// Zero-fills `buffer` in a way the compiler may not drop.
void wipe(void* buffer, size_t length);
