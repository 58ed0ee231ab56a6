/*
 * Turns ranked hits into evidence in three steps: it indexes the rows of the wanted knowledge base
 * by chunk id, walks the hits in the order given to build candidates, and makes a record of each
 * passage the selection picks from them. The question's class and top_k set the selection's
 * parameters, taken from a fixed table. The index holds views and pointers into the caller's rows,
 * which must stay in place throughout.
 */
#include "retrieval/evidence_assembly.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tess::retrieval {
namespace {

// The table fills these fields by position, so swapping two of the same type changes the
// parameters without a compile error.
struct ClassColumn {
  size_t min_count;
  size_t max_count;
  size_t min_docs;
  size_t max_docs;
  size_t max_per_doc;
  double score_floor;
  uint64_t token_budget;
  uint64_t passage_token_cap;
  double gap_factor;
};

// Indexed by QueryClass: lookup, comparison, summary.
constexpr std::array<ClassColumn, 3> kColumns = {{
    {3, 6, 1, 2, 2, 0.45, 2800, 1200, 2.5},
    {6, 12, 2, 4, 2, 0.35, 6000, 1200, 2.5},
    {8, 16, 3, 6, 2, 0.30, 9000, 900, 2.0},
}};

constexpr double kLengthWeight = 0.35;
constexpr double kQualityRatio = 0.6;
constexpr double kMaxSimilarity = 0.8;

// Subtracts as unsigned, since the signed difference of two far-apart values could overflow. 5 and
// 6 are adjacent, and so are 5 and 5; 5 and 7 are not.
bool ords_adjacent(int64_t a, int64_t b) {
  const uint64_t distance = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                                  : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return distance < 2;
}

}  // namespace

SelectionParams selection_params(QueryClass query_class, uint64_t top_k) {
  const ClassColumn& c = kColumns[static_cast<size_t>(query_class)];
  SelectionParams p;
  p.max_count = c.max_count;
  // A top_k of 0 counts as 1. For a summary, top_k 6 gives a limit of 6 and pulls min_keep down
  // from 8 to 6; top_k 20 gives 16 and 8.
  p.keep_limit = static_cast<size_t>(std::min<uint64_t>(c.max_count, std::max<uint64_t>(top_k, 1)));
  p.min_keep = std::min(c.min_count, p.keep_limit);
  p.min_docs = c.min_docs;
  p.max_docs = c.max_docs;
  p.max_per_doc = c.max_per_doc;
  p.score_floor = c.score_floor;
  p.token_budget = c.token_budget;
  p.passage_token_cap = c.passage_token_cap;
  p.gap_factor = c.gap_factor;
  p.length_weight = kLengthWeight;
  p.quality_ratio = kQualityRatio;
  p.max_similarity = kMaxSimilarity;
  p.query_class = query_class;
  return p;
}

std::vector<Evidence> assemble_evidence(std::span<const HitChunk> rows,
                                        std::span<const RankedHit> hits, std::string_view question,
                                        std::string_view kb_id, uint64_t top_k,
                                        SelectionTrace* trace) {
  std::unordered_map<std::string_view, const HitChunk*> by_id;
  by_id.reserve(rows.size());
  for (const HitChunk& row : rows) {
    if (row.kb_id == kb_id) by_id.emplace(row.chunk_id, &row);
  }

  std::vector<EvidenceCandidate> candidates;
  std::unordered_set<std::string_view> seen;
  std::map<std::string_view, std::vector<int64_t>> ords_by_doc;
  for (const RankedHit& hit : hits) {
    auto it = by_id.find(hit.chunk_id);
    if (it == by_id.end()) continue;
    const HitChunk& row = *it->second;
    // The first hit of a chunk wins and keeps its score, so the hits should come best first.
    if (!seen.insert(row.chunk_id).second) continue;
    std::vector<int64_t>& taken = ords_by_doc[row.doc_id];
    // Compares with taken chunks only, not dropped ones: of ords 5, 6, 7 in that order, 6 falls to
    // 5 but 7 stays.
    const bool next_to_taken = std::any_of(
        taken.begin(), taken.end(), [&](int64_t ord) { return ords_adjacent(ord, row.ord); });
    if (next_to_taken) continue;
    taken.push_back(row.ord);
    candidates.push_back({row.chunk_id, row.doc_id, row.text, hit.score, row.ord});
  }

  const SelectionParams params = selection_params(classify_query(question), top_k);
  std::vector<Evidence> evidence;
  for (const SelectedPassage& passage : select_evidence(candidates, params, trace)) {
    if (std::optional<Evidence> e = make_evidence(by_id, passage))
      evidence.push_back(std::move(*e));
  }
  return evidence;
}

}  // namespace tess::retrieval
