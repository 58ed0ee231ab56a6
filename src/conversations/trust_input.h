// What the trust scoring of one answer is given: the answer, its evidence passages, the
// retrieval summary, the outcome of the generation and the feedback on similar past
// questions. Plain values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/retrieval_stats.h"

namespace tess::conversations {

// One evidence passage as the scoring sees it (snippet and score of an `Evidence`).
struct TrustPassage {
  std::string snippet;
  double score = 0;
};

// Ratings of similar past questions; only formed when at least three were found.
struct FeedbackHistory {
  uint32_t helpful = 0;
  uint32_t total = 0;
};

struct TrustInput {
  std::string answer;
  std::vector<TrustPassage> passages;
  std::string model;
  std::optional<retrieval::RetrievalStats> stats;
  // "keyword_partial" included; the stored text, even empty, for an estimate.
  std::optional<std::string> degraded_reason;
  int64_t latency_ms = 0;
  std::optional<FeedbackHistory> history;
  // The answer was built from the evidence instead of by the model.
  bool degraded = false;
  // The turn recorded an error text for the answer.
  bool failed = false;
  // Recomputed from a stored row rather than at the end of the turn.
  bool estimated = false;
  // The user stopped the answer while it was written. It changes no value: the generation
  // facts say so, which is what keeps a stopped answer told apart once it is stored.
  bool stopped = false;
};

}  // namespace tess::conversations
