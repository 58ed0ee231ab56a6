#include "retrieval/vector_load.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "indexing/embed_config.h"

namespace tess::retrieval {
namespace {

// Chunks of documents that may not answer queries: neither indexed nor searchable.
constexpr std::string_view kSkippedChunksSql =
    "SELECT c.id FROM (SELECT id FROM docs WHERE kb_id = ?1 AND status <> 'indexed' AND "
    "searchable = 0) d\n"
    "                 JOIN chunks c ON c.doc_id = d.id";
constexpr std::string_view kVectorCountSql = "SELECT COUNT(*) FROM vectors WHERE kb_id = ?1";
constexpr std::string_view kVectorBlobsSql = "SELECT chunk_id, vec FROM vectors WHERE kb_id = ?1";
constexpr std::string_view kLargestKbSql =
    "SELECT kb_id FROM vectors GROUP BY kb_id ORDER BY COUNT(*) DESC LIMIT 1";

Result<std::unordered_set<std::string>> skipped_chunks(sqlite::Connection& conn,
                                                       std::string_view kb_id) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(kSkippedChunksSql));
  TESS_TRY(stmt.bind(1, kb_id));
  std::unordered_set<std::string> ids;
  while (true) {
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    Result<std::string> id = stmt.text(0);
    if (id.ok()) ids.insert(std::move(id).value());
  }
  return ids;
}

// The number of vector rows, for the reservation only: nothing on any failure.
std::optional<int64_t> vector_count(sqlite::Connection& conn, std::string_view kb_id) {
  Result<sqlite::Statement> stmt = conn.prepare(kVectorCountSql);
  if (!stmt.ok() || !stmt->bind(1, kb_id).ok()) return std::nullopt;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  Result<int64_t> count = stmt->int64(0);
  if (!count.ok() || *count <= 0) return std::nullopt;
  return *count;
}

// Appends the little-endian floats of the blob to the matrix; returns the row's norm, the
// squares summed in 32-bit floats in index order.
float append_row(std::vector<float>& matrix, const std::vector<uint8_t>& blob) {
  const size_t n = blob.size() / 4;
  const size_t first = matrix.size();
  matrix.resize(first + n);
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = blob.data() + 4 * i;
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    matrix[first + i] = value;
    sum += value * value;
  }
  return std::sqrt(sum);
}

Result<KbVectors> load_rows(sqlite::Connection& conn, std::string_view kb_id,
                            std::string_view signature, uint64_t generation, size_t width_hint) {
  TESS_ASSIGN_OR_RETURN(std::unordered_set<std::string> skip, skipped_chunks(conn, kb_id));

  KbVectors out;
  if (std::optional<int64_t> count = vector_count(conn, kb_id)) {
    const auto rows = static_cast<size_t>(*count);
    try {
      out.chunk_ids.reserve(rows);
      out.norms.reserve(rows);
      out.matrix.reserve(rows * std::max<size_t>(width_hint, 1));
    } catch (const std::exception&) {
      // The reservation only saves reallocations; the rows are read all the same.
    }
  }

  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(kVectorBlobsSql));
  TESS_TRY(stmt.bind(1, kb_id));
  size_t width = 0;
  while (true) {
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    TESS_ASSIGN_OR_RETURN(std::string chunk_id, stmt.text(0));
    if (skip.count(chunk_id) != 0) continue;
    TESS_ASSIGN_OR_RETURN(std::vector<uint8_t> blob, stmt.blob(1));
    const size_t n = blob.size();
    if (n == 0 || n % 4 != 0 || (width != 0 && n / 4 != width)) continue;
    if (width == 0) width = n / 4;
    out.norms.push_back(append_row(out.matrix, blob));
    out.chunk_ids.push_back(std::move(chunk_id));
  }
  out.signature = std::string(signature);
  out.width = width;
  out.generation = generation;
  return out;
}

}  // namespace

std::optional<VectorLoadMark> VectorLoadMark::begin(VectorCache& cache, std::string_view kb_id) {
  if (!begin_vector_load(cache, kb_id)) return std::nullopt;
  return VectorLoadMark(&cache, std::string(kb_id));
}

VectorLoadMark::VectorLoadMark(VectorLoadMark&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)), kb_id_(std::move(other.kb_id_)) {}

void VectorLoadMark::end() {
  if (cache_ == nullptr) return;
  end_vector_load(*cache_, kb_id_);
  cache_ = nullptr;
}

Result<KbVectors> load_kb_vectors(sqlite::Connection& conn, std::string_view kb_id,
                                  std::string_view signature, uint64_t generation,
                                  size_t width_hint) {
  try {
    return load_rows(conn, kb_id, signature, generation, width_hint);
  } catch (const std::bad_alloc&) {
    return Error::text("out of memory while loading vectors");
  }
}

void warm_vector_cache(store::AppState& state) {
  indexing::EmbedConfig config;
  {
    auto db = state.db.lock();
    config = indexing::read_embed_settings(*db);
  }
  const std::string signature = indexing::compute_embed_signature(config);
  const auto width = static_cast<size_t>(config.dim);

  std::string kb_id;
  {
    auto db = state.db.lock();
    Result<sqlite::Statement> stmt = db->prepare(kLargestKbSql);
    if (!stmt.ok()) return;
    Result<bool> row = stmt->step();
    if (!row.ok() || !*row) return;
    Result<std::string> id = stmt->text(0);
    if (!id.ok()) return;
    kb_id = std::move(id).value();
  }

  VectorCache& cache = state.vector_cache;
  if (get_cached_vectors(cache, kb_id, signature, width) != nullptr) return;
  std::optional<VectorLoadMark> mark = VectorLoadMark::begin(cache, kb_id);
  if (!mark) return;
  const uint64_t generation = cache.generation();
  Result<KbVectors> loaded = [&] {
    auto db = state.db.lock();
    return load_kb_vectors(*db, kb_id, signature, generation, width);
  }();
  mark->end();
  if (!loaded.ok() || loaded->chunk_ids.empty() || loaded->width != width) return;
  put_cached_vectors(cache, kb_id, std::make_shared<const KbVectors>(std::move(loaded).value()));
}

}  // namespace tess::retrieval
