#include "retrieval/vector_search.h"

#include <cmath>
#include <memory>

#include "retrieval/vector_load.h"
#include "retrieval/vector_score.h"
#include "store/db/row_readers.h"

namespace tess::retrieval {
namespace {

// The vectors whose chunk and document rows exist and whose document may answer queries.
constexpr std::string_view kScanVectorsSql =
    "SELECT v.chunk_id, v.vec FROM vectors v\n"
    "                                 JOIN chunks c ON c.id=v.chunk_id JOIN docs d ON "
    "d.id=c.doc_id\n"
    "                                 WHERE v.kb_id=?1\n"
    "                                   AND (d.status='indexed' OR d.searchable=1)";

// The cached matrix for this signature and width, loaded and put into the cache on a miss;
// nothing when another task loads it or no usable matrix comes of the load.
std::shared_ptr<const KbVectors> cached_matrix(store::AppState& state, std::string_view kb_id,
                                               std::string_view signature, size_t width) {
  VectorCache& cache = state.vector_cache;
  if (auto hit = get_cached_vectors(cache, kb_id, signature, width)) return hit;
  std::optional<VectorLoadMark> mark = VectorLoadMark::begin(cache, kb_id);
  if (!mark) return nullptr;
  const uint64_t generation = cache.generation();
  Result<KbVectors> loaded = load_kb_vectors_apart(state, kb_id, signature, generation, width);
  mark->end();
  if (!loaded.ok() || loaded->chunk_ids.empty() || loaded->width != width) return nullptr;
  auto shared = std::make_shared<const KbVectors>(std::move(loaded).value());
  put_cached_vectors(cache, std::string(kb_id), shared);
  return shared;
}

}  // namespace

Result<std::optional<ScoreMap>> vector_search_with_cores(store::AppState& state,
                                                         std::string_view kb_id,
                                                         std::string_view signature,
                                                         std::span<const float> query,
                                                         unsigned cores) {
  std::shared_ptr<const KbVectors> matrix = cached_matrix(state, kb_id, signature, query.size());
  if (matrix == nullptr) return std::optional<ScoreMap>();
  TESS_ASSIGN_OR_RETURN(ScoreMap scores, score_cached_vectors(*matrix, query, cores));
  return std::optional<ScoreMap>(std::move(scores));
}

Result<std::optional<ScoreMap>> vector_search(store::AppState& state, std::string_view kb_id,
                                              std::string_view signature,
                                              std::span<const float> query) {
  return vector_search_with_cores(state, kb_id, signature, query, scoring_core_count());
}

Result<std::vector<store::VectorRow>> scan_vectors(store::AppState& state, std::string_view kb_id) {
  const auto scan = [&](sqlite::Connection& conn) -> Result<std::vector<store::VectorRow>> {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(kScanVectorsSql));
    TESS_TRY(stmt.bind(1, kb_id));
    return store::query_rows(stmt, store::vector_row_from_row);
  };
  // The scan runs while another task loads the same vectors: it reads them on a connection
  // of its own as well, so that neither holds the database lock for a whole knowledge base.
  if (Result<sqlite::Connection> reader = open_reader_connection(state); reader.ok()) {
    return scan(*reader);
  }
  auto db = state.db.lock();
  return scan(*db);
}

void score_scanned_vectors(std::span<const store::VectorRow> rows, std::span<const float> query,
                           ScoreMap& map) {
  const size_t d = query.size();
  if (rows.empty() || rows.front().vector.size() != d || d == 0) return;
  for (const store::VectorRow& row : rows) {
    if (row.vector.size() != d) continue;
    double dot = 0, qq = 0, vv = 0;
    for (size_t i = 0; i < d; ++i) {
      const double q = query[i];
      const double v = row.vector[i];
      dot += q * v;
      qq += q * q;
      vv += v * v;
    }
    if (qq == 0 || vv == 0) continue;
    const double cosine = dot / (std::sqrt(vv) * std::sqrt(qq));
    if (cosine > 0.05) map[row.chunk_id] = cosine;
  }
}

}  // namespace tess::retrieval
