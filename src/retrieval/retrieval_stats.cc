/*
 * Grades each selected passage by looking its chunk id up in both score maps, then adds the best
 * score of each whole map. Those maxima can therefore belong to a passage that was not selected.
 */
#include "retrieval/retrieval_stats.h"

#include <cmath>

namespace tess::retrieval {
namespace {

std::optional<double> lookup(const ScoreMap& map, const std::string& id) {
  const double* score = map.find(id);
  if (score == nullptr) return std::nullopt;
  return *score;
}

// The largest value, NaN values passed over; none for an empty map.
std::optional<double> largest(const ScoreMap& map) {
  std::optional<double> best;
  for (const auto& [id, score] : map) {
    if (std::isnan(score)) continue;
    if (!best || score > *best) best = score;
  }
  return best;
}

}  // namespace

RetrievalStats retrieval_stats(std::string_view mode, const std::vector<Evidence>& evidence,
                               const ScoreMap& vector_map, const ScoreMap& keyword_map,
                               uint64_t candidates) {
  RetrievalStats stats;
  for (const Evidence& e : evidence) {
    const std::optional<double> v = lookup(vector_map, e.chunk_id);
    const std::optional<double> k = lookup(keyword_map, e.chunk_id);
    if (v && *v >= 0.75) {
      ++stats.strong;
    } else if (v && !(*v < 0.5)) {
      // A middling cosine needs the keyword score to count: 0.6 with 0.7 is strong, 0.6 with 0.5
      // is neither. A NaN cosine also ends up here, because both comparisons before it are false.
      if (k && *k >= 0.67) ++stats.strong;
    } else if (!k) {
      ++stats.weak;
    } else if (*k >= 0.67) {
      ++stats.strong;
    } else if (*k < 0.34) {
      ++stats.weak;
    }
  }
  stats.top_cosine = largest(vector_map);
  stats.top_keyword = largest(keyword_map);
  stats.mode = std::string(mode);
  stats.candidates = candidates;
  return stats;
}

}  // namespace tess::retrieval
