// What every reader promises whatever its input: text that is valid UTF-8.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

namespace tess::fuzz {

inline void check_utf8(std::string_view text, const char* what) {
  if (!is_valid_utf8(text)) {
    std::fprintf(stderr, "fuzz: %s gave text that is not valid UTF-8\n", what);
    std::abort();
  }
}

}  // namespace tess::fuzz
