/*
 * Triggers libcurl's one-time load and passes on only its outcome.
 */
#include "wrap/http/http.h"
#include "wrap/http/internal/curl_api.h"

namespace tess::http {

Status global_init() {
  TESS_TRY(internal::load_curl());
  return ok_status();
}

}  // namespace tess::http
