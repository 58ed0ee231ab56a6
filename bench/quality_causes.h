// Why a relevant document that one ranking has among its first ten documents is missing from
// the evidence of a retrieval: which step after the ranking dropped it, read from the
// retrieval's trace (retrieval_engine.h). For the retrieval-quality bench.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "retrieval/query_class.h"
#include "retrieval/retrieval_engine.h"

namespace tess::bench {

// Chunk id -> index of its document.
using DocOfChunk = std::unordered_map<std::string, size_t>;

// A count per cause, printed as one block per set and ranking.
class CauseCounts {
 public:
  void add(const std::string& cause) { ++counts_[cause]; }
  void print(std::string_view set, std::string_view title) const;

 private:
  std::map<std::string, size_t> counts_;
};

// The step of a keyword-only retrieval that left out document `relevant`.
std::string keyword_loss_cause(const retrieval::RetrievalTrace& trace, const DocOfChunk& docs,
                               size_t relevant, retrieval::QueryClass query_class, size_t pool);

// The step of a hybrid retrieval that left out document `relevant`, which the keyword-only
// retrieval of the same query kept.
std::string hybrid_loss_cause(const retrieval::RetrievalTrace& trace, const DocOfChunk& docs,
                              size_t relevant, retrieval::QueryClass query_class, size_t pool);

// The fused list of a hybrid retrieval with its candidates as they are, but each vector rank's
// term of the fused score weighed by `vector_rank_weight` (1 gives the fusion's own order):
// how much of the order comes from the vector ranks.
std::vector<retrieval::RankedHit> reweighted_fusion(const retrieval::RetrievalTrace& trace,
                                                    double vector_rank_weight);

}  // namespace tess::bench
