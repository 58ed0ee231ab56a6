/*
 * Resolves the libcrypto functions once per process and hands out the shared table or its load
 * error.
 */
#include "wrap/crypto/internal/openssl_api.h"

namespace tess::crypto::internal {
Result<const OpensslApi*> load_openssl() {
  static const Result<OpensslApi> loaded =
      load_table<OpensslApi>("libcrypto.so.3", "crypto_unavailable");
  return table_of(loaded);
}

const OpensslApi& openssl() { return **load_openssl(); }

}  // namespace tess::crypto::internal
