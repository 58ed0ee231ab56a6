// What the trust scoring of one answer is given: the answer, its evidence passages, the
// retrieval summary, the outcome of the generation and the feedback on similar past
// questions. Plain values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::conversations {

// One evidence passage as the scoring sees it (snippet and score of an `Evidence`).
struct TrustPassage {
  std::string snippet;
  double score = 0;
};

// The retrieval summary of one answer, field for field the retrieval's own statistics
// record: the best cosine and keyword scores seen (absent without such a hit), the mode
// label, the strong and weak matches among the selected evidence and the candidate count.
struct TrustStats {
  std::optional<double> top_cosine;
  std::optional<double> top_keyword;
  std::string mode;
  uint64_t strong = 0;
  uint64_t weak = 0;
  uint64_t candidates = 0;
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
  std::optional<TrustStats> stats;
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
};

}  // namespace tess::conversations
