// The libcrypto calls the launcher makes (HMAC-SHA256 for the keychain, SHA-256 for a sealed
// file that changed), standing in for the library's own until the first one: the library is
// loaded then, so a start that hashes nothing and takes no secret does not pay for it.
// Hidden: a library loaded into the same process (SQLite itself, or the library a test links)
// must keep calling its own functions, never these.
#pragma GCC visibility push(hidden)
#include <openssl/evp.h>
#include <openssl/hmac.h>
#pragma GCC visibility pop

#include "lazy_library.h"

namespace {

lazy_library libcrypto = {"libcrypto.so.3", nullptr, false, 0};

template <auto Stand_in, typename Result, typename... Args>
Result call(const char* name, Result failure, Args... args) {
    return lazy_call<Stand_in>(&libcrypto, name, failure, args...);
}

}  // namespace

unsigned char* HMAC(const EVP_MD* md, const void* key, int key_length, const unsigned char* data,
                    size_t data_length, unsigned char* out, unsigned int* out_length) {
    return call<&HMAC>("HMAC", static_cast<unsigned char*>(nullptr), md, key, key_length, data,
                       data_length, out, out_length);
}

const EVP_MD* EVP_sha256(void) {
    return call<&EVP_sha256>("EVP_sha256", static_cast<const EVP_MD*>(nullptr));
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    return call<&EVP_MD_CTX_new>("EVP_MD_CTX_new", static_cast<EVP_MD_CTX*>(nullptr));
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    lazy_call_void<&EVP_MD_CTX_free>(&libcrypto, "EVP_MD_CTX_free", context);
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* md, ENGINE* engine) {
    return call<&EVP_DigestInit_ex>("EVP_DigestInit_ex", 0, context, md, engine);
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t length) {
    return call<&EVP_DigestUpdate>("EVP_DigestUpdate", 0, context, data, length);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* length) {
    return call<&EVP_DigestFinal_ex>("EVP_DigestFinal_ex", 0, context, digest, length);
}
