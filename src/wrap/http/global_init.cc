#include <curl/curl.h>

#include <string>

#include "wrap/http/http.h"

namespace tess::http {

Status global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return Error::coded("http_failed",
                        std::string("curl_global_init: ") + curl_easy_strerror(code));
  }
  return ok_status();
}

}  // namespace tess::http
