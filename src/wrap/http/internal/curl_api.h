// The libcurl functions the HTTP client calls, resolved from libcurl.so.4 the first time a
// transfer or a URL needs them, so that a start that sends nothing never loads libcurl and
// the thirty libraries it brings. Internal to wrap/http.
#pragma once

#include <curl/curl.h>

#include "base/shared_library.h"

namespace tess::http::internal {

// clang-format off
#define TESS_CURL_FUNCTIONS(X, P)                                                                 \
  X(P, global_init) X(P, easy_strerror) X(P, easy_init) X(P, easy_cleanup) X(P, easy_reset)       \
  X(P, easy_setopt) X(P, easy_getinfo) X(P, multi_init) X(P, multi_cleanup)                       \
  X(P, multi_add_handle) X(P, multi_remove_handle) X(P, multi_perform) X(P, multi_info_read)      \
  X(P, multi_poll) X(P, multi_strerror) X(P, slist_append) X(P, slist_free_all) X(P, url)         \
  X(P, url_cleanup) X(P, url_set) X(P, url_get) X(P, url_strerror) X(P, free)
// clang-format on

TESS_C_API(CurlApi, TESS_CURL_FUNCTIONS, curl_);

// Loads libcurl and runs its global set-up once for the process (libcurl's set-up is
// thread-safe since 7.84), and returns the same outcome to every later call. The error is
// "http_unavailable: libcurl.so.4 could not be loaded: ..." or "http_unavailable:
// curl_global_init: ...".
Result<const CurlApi*> load_curl();

// The loaded table; only for code that holds a libcurl handle, so load_curl succeeded.
const CurlApi& curl();

// Deleters for CHandle.
inline void easy_cleanup(CURL* easy) { curl().easy_cleanup(easy); }
inline void multi_cleanup(CURLM* multi) { (void)curl().multi_cleanup(multi); }
inline void slist_free_all(curl_slist* list) { curl().slist_free_all(list); }
inline void url_cleanup(CURLU* url) { curl().url_cleanup(url); }
inline void curl_text_free(char* text) { curl().free(text); }

}  // namespace tess::http::internal
