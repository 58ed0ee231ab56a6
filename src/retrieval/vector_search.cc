#include "retrieval/vector_search.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "retrieval/vector_load.h"
#include "retrieval/vector_score.h"
#include "store/app_state.h"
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

// The cached matrix for this signature and width, loaded and put into the cache on a miss.
// While another task loads it, the search waits for that load and takes its matrix. Nothing
// when no usable matrix comes of either (the caller then scans the stored vectors directly).
// A load that runs out of memory fails the search: a scan in its place would need memory too,
// and scores by other rules.
Result<std::shared_ptr<const KbVectors>> cached_matrix(store::AppState& state,
                                                       std::string_view kb_id,
                                                       std::string_view signature, size_t width) {
  VectorCache& cache = state.vector_cache;
  if (auto hit = get_cached_vectors(cache, kb_id, signature, width)) return hit;
  VectorLoadClaim claim = claim_vector_load(cache, kb_id);
  switch (claim.kind) {
    case VectorLoadClaim::Kind::kScan:
      return nullptr;
    case VectorLoadClaim::Kind::kWait:
      // Holds no lock while it waits: the load reads on a connection of its own, or under the
      // database lock where there is none, which this thread does not hold either.
      return wait_for_vector_load(cache, *claim.outcome, signature, width);
    case VectorLoadClaim::Kind::kLoad:
      break;
  }
  VectorLoadMark mark(cache, kb_id, std::move(claim.outcome));
  const uint64_t generation = cache.generation();
  Result<KbVectors> loaded = load_kb_vectors_apart(state, kb_id, signature, generation, width);
  mark.end();
  if (!loaded.ok() && loaded.error().message() == kVectorLoadOutOfMemory) return loaded.error();
  if (!loaded.ok() || loaded->chunk_ids.empty() || loaded->width != width) return nullptr;
  auto shared = std::make_shared<const KbVectors>(std::move(loaded).value());
  put_cached_vectors(cache, std::string(kb_id), shared);
  mark.finish(shared);
  return shared;
}

}  // namespace

Result<std::optional<ScoreMap>> vector_search_with_cores(store::AppState& state,
                                                         std::string_view kb_id,
                                                         std::string_view signature,
                                                         std::span<const float> query,
                                                         unsigned cores) {
  TESS_ASSIGN_OR_RETURN(std::shared_ptr<const KbVectors> matrix,
                        cached_matrix(state, kb_id, signature, query.size()));
  if (matrix == nullptr) return std::optional<ScoreMap>();
  TESS_ASSIGN_OR_RETURN(ScoreMap scores,
                        score_cached_vectors(state.search_helpers, *matrix, query, cores));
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
  auto db = state.db.lock_reading();
  return scan(*db);
}

namespace {

// The cosine of one scanned row of the query's length, in 64-bit floats; nothing when either
// norm is 0. `value(i)` gives the row's i-th value.
template <typename Value>
std::optional<double> scanned_cosine(std::span<const float> query, Value&& value) {
  double dot = 0, qq = 0, vv = 0;
  for (size_t i = 0; i < query.size(); ++i) {
    const double q = query[i];
    const double v = value(i);
    dot += q * v;
    qq += q * q;
    vv += v * v;
  }
  if (qq == 0 || vv == 0) return std::nullopt;
  return dot / (std::sqrt(vv) * std::sqrt(qq));
}

constexpr double kScannedMinCosine = 0.05;

}  // namespace

void score_scanned_vectors(std::span<const store::VectorRow> rows, std::span<const float> query,
                           ScoreMap& map) {
  const size_t d = query.size();
  if (rows.empty() || rows.front().vector.size() != d || d == 0) return;
  for (const store::VectorRow& row : rows) {
    if (row.vector.size() != d) continue;
    const std::optional<double> cosine =
        scanned_cosine(query, [&](size_t i) { return row.vector[i]; });
    if (cosine && *cosine > kScannedMinCosine) map[row.chunk_id] = *cosine;
  }
}

Status scan_and_score_vectors(store::AppState& state, std::string_view kb_id,
                              std::span<const float> query, ScoreMap& map) {
  const size_t d = query.size();
  const auto scan = [&](sqlite::Connection& conn) -> Status {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(kScanVectorsSql));
    TESS_TRY(stmt.bind(1, kb_id));
    bool first = true;
    while (true) {
      TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) return ok_status();
      // As scan_vectors reads them: a row whose id or vector does not read is left out.
      Result<std::string_view> id = stmt.text_view(0);
      Result<sqlite::Blob> blob = stmt.blob_view(1);
      if (!id.ok() || !blob.ok()) continue;
      const size_t n = blob->size() / 4;
      if (first && (n != d || d == 0)) return ok_status();  // the first row's width rules
      first = false;
      if (n != d) continue;
      const uint8_t* bytes = blob->data();
      const std::optional<double> cosine = scanned_cosine(query, [&](size_t i) {
        const uint8_t* p = bytes + 4 * i;  // little-endian, as stored
        const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      });
      if (cosine && *cosine > kScannedMinCosine) map[*id] = *cosine;
    }
  };
  if (Result<sqlite::Connection> reader = open_reader_connection(state); reader.ok()) {
    return scan(*reader);
  }
  auto db = state.db.lock_reading();
  return scan(*db);
}

}  // namespace tess::retrieval
