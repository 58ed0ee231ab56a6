// The token estimate stored with every chunk: ASCII letter-and-digit runs, plus 1.15 tokens
// per CJK ideograph (U+4E00..U+9FFF), plus one.
#pragma once

#include <cstdint>
#include <string_view>

namespace tess::text {

// words + trunc(float(ideographs) * 1.15f) + 1, at least 1; the product is taken in single
// precision on purpose (100 ideographs give 115, where double precision gives 114).
// Saturates at the largest 32-bit value. Never fails.
uint32_t estimate_tokens_cjk(std::string_view text);

}  // namespace tess::text
