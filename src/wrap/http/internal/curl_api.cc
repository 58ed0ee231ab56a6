/*
 * Loads libcurl's function table, runs its global set-up and shares the one outcome across the
 * process.
 */
#include "wrap/http/internal/curl_api.h"

#include <string>

namespace tess::http::internal {
namespace {

Result<CurlApi> load() {
  TESS_ASSIGN_OR_RETURN(CurlApi api, load_table<CurlApi>("libcurl.so.4", "http_unavailable"));
  const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return Error::coded("http_unavailable",
                        std::string("curl_global_init: ") + api.easy_strerror(code));
  }
  return api;
}

}  // namespace

Result<const CurlApi*> load_curl() {
  // The static is initialised once even when threads race here; a failure is kept too and not
  // retried.
  static const Result<CurlApi> loaded = load();
  return table_of(loaded);
}

const CurlApi& curl() { return **load_curl(); }

}  // namespace tess::http::internal
