// The libcurl functions the HTTP client calls, resolved from libcurl.so.4 the first time a
// transfer or a URL needs them, so that a start that sends nothing never loads libcurl and
// the thirty libraries it brings. Internal to wrap/http.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace tess::http::internal {

// clang-format off
#define TESS_CURL_FUNCTIONS(X)                                                               \
  X(global_init) X(easy_strerror) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt)  \
  X(easy_getinfo) X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle)  \
  X(multi_perform) X(multi_info_read) X(multi_poll) X(multi_strerror) X(slist_append)         \
  X(slist_free_all) X(url) X(url_cleanup) X(url_set) X(url_get) X(url_strerror) X(free)
// clang-format on

// One member per function, named without the "curl_" prefix and typed by libcurl's header.
struct CurlApi {
#define TESS_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  TESS_CURL_FUNCTIONS(TESS_CURL_MEMBER)
#undef TESS_CURL_MEMBER
};

// Loads libcurl and runs its global set-up once for the process (libcurl's set-up is
// thread-safe since 7.84), and returns the same outcome to every later call. The error is
// "http_failed: libcurl.so.4 could not be loaded: ..." or "http_failed: curl_global_init: ...".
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
