#include "wrap/http/internal/curl_api.h"

#include <string>

#include "base/shared_library.h"

namespace tess::http::internal {
namespace {

Status resolve_all(const SharedLibrary& library, CurlApi& table) {
#define TESS_CURL_RESOLVE(name) TESS_TRY(library.resolve(table.name, "curl_" #name));
  TESS_CURL_FUNCTIONS(TESS_CURL_RESOLVE)
#undef TESS_CURL_RESOLVE
  return ok_status();
}

Result<CurlApi> load() {
  TESS_ASSIGN_OR_RETURN(CurlApi api,
                        load_table<CurlApi>("libcurl.so.4", "http_failed", &resolve_all));
  const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return Error::coded("http_failed", std::string("curl_global_init: ") + api.easy_strerror(code));
  }
  return api;
}

}  // namespace

Result<const CurlApi*> load_curl() {
  static const Result<CurlApi> loaded = load();
  return table_of(loaded);
}

const CurlApi& curl() { return **load_curl(); }

}  // namespace tess::http::internal
