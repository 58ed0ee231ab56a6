// The libcrypto functions the primitives call, resolved from libcrypto.so.3 the first time a
// digest, a cipher or the random generator is used, so that a start that hashes and
// encrypts nothing never maps OpenSSL (its load is a tenth of the host's start). Internal to
// wrap/crypto.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "base/shared_library.h"

namespace tess::crypto::internal {

// clang-format off
#define TESS_OPENSSL_FUNCTIONS(X, P)                                                              \
  X(P, ERR_get_error) X(P, ERR_error_string_n) X(P, ERR_clear_error) X(P, EVP_CIPHER_CTX_new)     \
  X(P, EVP_CIPHER_CTX_free) X(P, EVP_CIPHER_CTX_ctrl) X(P, EVP_CipherInit_ex)                     \
  X(P, EVP_aes_256_gcm) X(P, EVP_EncryptUpdate) X(P, EVP_EncryptFinal_ex)                         \
  X(P, EVP_DecryptUpdate) X(P, EVP_DecryptFinal_ex) X(P, EVP_Digest) X(P, EVP_sha256)             \
  X(P, EVP_blake2b512) X(P, EVP_PKEY_new_raw_public_key) X(P, EVP_PKEY_free)                      \
  X(P, EVP_MD_CTX_new) X(P, EVP_MD_CTX_free) X(P, EVP_DigestVerifyInit) X(P, EVP_DigestVerify)    \
  X(P, HMAC) X(P, EVP_KDF_fetch) X(P, EVP_KDF_free) X(P, EVP_KDF_CTX_new) X(P, EVP_KDF_CTX_free)  \
  X(P, EVP_KDF_derive) X(P, OSSL_PARAM_construct_utf8_string)                                     \
  X(P, OSSL_PARAM_construct_octet_string) X(P, OSSL_PARAM_construct_end) X(P, RAND_bytes)
// clang-format on

// One member per function, under the function's own name.
TESS_C_API(OpensslApi, TESS_OPENSSL_FUNCTIONS, );

// Loads libcrypto once for the process and returns the same outcome to every later call.
// The error is "crypto_unavailable: libcrypto.so.3 could not be loaded: ...".
Result<const OpensslApi*> load_openssl();

// The loaded table; only for code that holds an OpenSSL object, so load_openssl succeeded.
const OpensslApi& openssl();

// Deleters for CHandle.
inline void cipher_ctx_free(EVP_CIPHER_CTX* ctx) { openssl().EVP_CIPHER_CTX_free(ctx); }
inline void md_ctx_free(EVP_MD_CTX* ctx) { openssl().EVP_MD_CTX_free(ctx); }
inline void pkey_free(EVP_PKEY* key) { openssl().EVP_PKEY_free(key); }
inline void kdf_free(EVP_KDF* kdf) { openssl().EVP_KDF_free(kdf); }
inline void kdf_ctx_free(EVP_KDF_CTX* ctx) { openssl().EVP_KDF_CTX_free(ctx); }

}  // namespace tess::crypto::internal
