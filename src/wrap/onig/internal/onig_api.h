// The Oniguruma functions and tables the patterns use, resolved from libonig.so.5 when the
// first pattern is compiled (the tokenizer of the local embedder), so that a start never
// maps the library. Internal to wrap/onig.
#pragma once

#include <oniguruma.h>

#include "base/shared_library.h"

namespace tess::onig::internal {

// clang-format off
#define TESS_ONIG_FUNCTIONS(X, P)                                                                 \
  X(P, initialize) X(P, free) X(P, region_new) X(P, region_free) X(P, new_match_param)            \
  X(P, free_match_param) X(P, initialize_match_param)                                             \
  X(P, set_retry_limit_in_match_of_match_param) X(P, search_with_param) X(P, error_code_to_str)
// clang-format on

TESS_C_API(OnigFunctions, TESS_ONIG_FUNCTIONS, onig_);

struct OnigApi : OnigFunctions {
  decltype(&::onig_new) compile = nullptr;    // onig_new: "new" is no member name
  OnigEncoding utf8 = nullptr;                // ONIG_ENCODING_UTF8
  OnigSyntaxType** default_syntax = nullptr;  // where ONIG_SYNTAX_DEFAULT is kept
};

// Loads Oniguruma once for the process. The error is "regex_unavailable: libonig.so.5 could
// not be loaded: ...".
Result<const OnigApi*> load_oniguruma();

// The loaded table; only for code past the library's initialisation.
const OnigApi& oniguruma();

}  // namespace tess::onig::internal
