/*
 * Counts code points by skipping continuation bytes (10xxxxxx): "é", C3 A9, counts once.
 */
#include "parsing/core/utf8.h"

#include <cstdint>

namespace tess::parsing {

size_t count_code_points(std::string_view text) {
  size_t count = 0;
  for (const char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace tess::parsing
