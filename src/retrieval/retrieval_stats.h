// What one retrieval hands to answer scoring: the best cosine and keyword score it saw, its
// ranking mode, the number of candidates and how many of the selected passages are strong or
// weak matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "retrieval/ranking.h"

namespace tess::retrieval {

inline constexpr std::string_view kModeHybrid = "hybrid";
inline constexpr std::string_view kModeKeyword = "keyword";

struct RetrievalStats {
  std::optional<double> top_cosine;   // best of the whole vector map; none without a vector hit
  std::optional<double> top_keyword;  // best of the whole keyword map; none without a keyword hit
  std::string mode;                   // "hybrid" or "keyword"
  uint64_t strong = 0;
  uint64_t weak = 0;
  uint64_t candidates = 0;  // length of the ranked list the evidence was selected from

  bool operator==(const RetrievalStats&) const = default;
};

// Per passage, with v its cosine and k its keyword score (each possibly absent): strong when
// v >= 0.75, or v >= 0.5 and k >= 0.67, or v below 0.5 or absent and k >= 0.67; weak when v
// is below 0.5 or absent and k is absent or below 0.34; otherwise neither. Pure.
RetrievalStats retrieval_stats(std::string_view mode, const std::vector<Evidence>& evidence,
                               const ScoreMap& vector_map, const ScoreMap& keyword_map,
                               uint64_t candidates);

}  // namespace tess::retrieval
