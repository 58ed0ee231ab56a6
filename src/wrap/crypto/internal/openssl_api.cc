#include "wrap/crypto/internal/openssl_api.h"

#include "base/shared_library.h"

namespace tess::crypto::internal {
namespace {

Status resolve_all(const SharedLibrary& library, OpensslApi& table) {
#define TESS_OPENSSL_RESOLVE(name) TESS_TRY(library.resolve(table.name, #name));
  TESS_OPENSSL_FUNCTIONS(TESS_OPENSSL_RESOLVE)
#undef TESS_OPENSSL_RESOLVE
  return ok_status();
}

}  // namespace

Result<const OpensslApi*> load_openssl() {
  static const Result<OpensslApi> loaded =
      load_table<OpensslApi>("libcrypto.so.3", "crypto_unavailable", &resolve_all);
  return table_of(loaded);
}

const OpensslApi& openssl() { return **load_openssl(); }

}  // namespace tess::crypto::internal
