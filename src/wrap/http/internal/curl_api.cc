#include "wrap/http/internal/curl_api.h"

#include <string>

#include "base/shared_library.h"

namespace tess::http::internal {
namespace {

Result<const CurlApi*> load() {
  static CurlApi api;
  auto library = SharedLibrary::open("libcurl.so.4");
  if (!library.ok()) return Error::coded("http_failed", library.error().message());
#define TESS_CURL_RESOLVE(name)                                                \
  if (Status found = library->resolve(api.name, "curl_" #name); !found.ok()) { \
    return Error::coded("http_failed", found.error().message());               \
  }
  TESS_CURL_FUNCTIONS(TESS_CURL_RESOLVE)
#undef TESS_CURL_RESOLVE
  const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return Error::coded("http_failed", std::string("curl_global_init: ") + api.easy_strerror(code));
  }
  return &api;
}

}  // namespace

Result<const CurlApi*> load_curl() {
  static const Result<const CurlApi*> loaded = load();
  return loaded;
}

const CurlApi& curl() { return **load_curl(); }

}  // namespace tess::http::internal
