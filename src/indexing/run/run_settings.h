// How an index run reads its two settings: the pause between documents and batches
// ("index_rate_limit_ms") and whether images are read by OCR ("ocr_enabled").
#pragma once

#include <cstdint>
#include <string_view>

namespace tess::indexing {

inline constexpr std::string_view kRateLimitSetting = "index_rate_limit_ms";
inline constexpr std::string_view kOcrEnabledSetting = "ocr_enabled";

// An optional "+" and decimal digits only, capped at kMaxRateLimitMs; any other text (empty,
// a sign alone, "-5", blanks, a fraction) and a value that overflows 64 bits give 0.
uint64_t parse_rate_limit_ms(std::string_view text);

// Exactly "true"; "TRUE", "1" and everything else count as off.
bool parse_ocr_enabled(std::string_view text);

}  // namespace tess::indexing
