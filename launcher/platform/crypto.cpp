/*
 * Wraps the cryptographic library's HMAC-SHA256 and the system's random and wipe calls behind
 * plain C signatures.
 */
#include "crypto.h"

#include <errno.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <string.h>

int hmac_sha256(const void* key, size_t key_length, const void* data, size_t data_length,
                unsigned char out[HMAC_SHA256_SIZE]) {
    unsigned int length = 0;
    errno = 0;
    // HMAC takes the key length as an int, so a longer key is refused rather than cut short by the
    // cast.
    if (key_length > 0x7fffffff) return -1;
    if (!HMAC(EVP_sha256(), key, static_cast<int>(key_length),
              static_cast<const unsigned char*>(data), data_length, out, &length))
        return -1;
    return length == HMAC_SHA256_SIZE ? 0 : -1;
}

void random_bytes(void* buffer, size_t length) {
    arc4random_buf(buffer, length);
}

void wipe(void* buffer, size_t length) {
    explicit_bzero(buffer, length);
}
