#include "retrieval/fusion.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace tess::retrieval {
namespace {

constexpr double kRelativeFloor = 0.62;
constexpr double kAbsoluteFloor = 0.12;
constexpr double kKeywordRescue = 0.34;
constexpr double kKeywordOnly = 0.2;
constexpr double kRankConstant = 60;
constexpr double kVectorWeight = 0.12;
constexpr double kKeywordWeight = 0.08;

// Chunk id -> 1-based rank among the first `depth` entries.
std::unordered_map<std::string, size_t> ranks(const std::vector<RankedHit>& list, size_t depth) {
  std::unordered_map<std::string, size_t> out;
  const size_t n = std::min(depth, list.size());
  for (size_t i = 0; i < n; ++i) out.emplace(list[i].chunk_id, i + 1);
  return out;
}

// The score in the whole map, 0 when absent or negative.
double score_in(const ScoreMap& map, const std::string& id) {
  auto it = map.find(id);
  if (it == map.end() || !(it->second > 0)) return 0;
  return it->second;
}

}  // namespace

std::vector<RankedHit> fuse_scores(const ScoreMap& vector_map, const ScoreMap& keyword_map,
                                   size_t depth) {
  const std::vector<RankedHit> vlist = sort_score_map(vector_map);
  const std::vector<RankedHit> klist = sort_score_map(keyword_map);
  const auto rank_v = ranks(vlist, depth);
  const auto rank_k = ranks(klist, depth);
  const double floor =
      vlist.empty() ? kAbsoluteFloor
                    : std::max(kRelativeFloor * std::max(vlist.front().score, 0.0), kAbsoluteFloor);

  std::vector<std::string> candidates;
  candidates.reserve(rank_v.size() + rank_k.size());
  for (const auto& [id, rank] : rank_v) candidates.push_back(id);
  for (const auto& [id, rank] : rank_k) {
    if (rank_v.count(id) == 0) candidates.push_back(id);
  }

  std::vector<RankedHit> out;
  out.reserve(candidates.size());
  for (const std::string& id : candidates) {
    const double v = score_in(vector_map, id);
    const double k = score_in(keyword_map, id);
    const auto vr = rank_v.find(id);
    const auto kr = rank_k.find(id);
    const bool keep = vr != rank_v.end() ? (v >= floor || k >= kKeywordRescue) : k >= kKeywordOnly;
    if (!keep) continue;
    const double rv =
        vr != rank_v.end() ? 1.0 / (static_cast<double>(vr->second) + kRankConstant) : 0;
    const double rk =
        kr != rank_k.end() ? 1.0 / (static_cast<double>(kr->second) + kRankConstant) : 0;
    const double fused = kKeywordWeight * k + (kVectorWeight * v + kRankConstant * (rv + rk));
    out.push_back({id, fused});
  }
  sort_ranked(out);
  return out;
}

}  // namespace tess::retrieval
