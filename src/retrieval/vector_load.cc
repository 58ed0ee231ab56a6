#include "retrieval/vector_load.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "indexing/embed_config.h"
#include "store/app_state.h"
#include "store/db/database.h"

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
constexpr std::string_view kTwoKbsSql = "SELECT id FROM kbs LIMIT 2";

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

// The matrix of a large knowledge base is hundreds of megabytes written once, row by row: in
// huge pages its first writes cost one page fault per 2 MiB instead of one per 4 KiB, which
// on a virtual machine is most of the load. Only the whole huge pages inside the reserved
// room are marked; where the system has none to give, this changes nothing.
void prefer_huge_pages(const void* data, size_t bytes) {
#if defined(__linux__)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) {
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

// Appends the little-endian floats of the blob to the matrix; returns the row's norm, the
// squares summed in 32-bit floats in index order.
float append_row(MatrixValues& matrix, sqlite::Blob blob) {
  const size_t n = blob.size() / 4;
  const size_t first = matrix.size();
  matrix.resize(first + n);
  float* out = matrix.data() + first;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, blob.data(), n * sizeof(float));
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = blob.data() + 4 * i;
      const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      std::memcpy(out + i, &bits, sizeof bits);
    }
  }
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += out[i] * out[i];
  return std::sqrt(sum);
}

// The ids' room, reserved once the first id shows their length: chunk ids of one knowledge
// base differ little in length.
constexpr size_t kIdBytesSlack = 8;

Result<KbVectors> load_rows(sqlite::Connection& conn, std::string_view kb_id,
                            std::string_view signature, uint64_t generation, size_t width_hint,
                            std::optional<size_t> rows_hint, const VectorLoadHooks& hooks) {
  TESS_ASSIGN_OR_RETURN(std::unordered_set<std::string> skip, skipped_chunks(conn, kb_id));

  KbVectors out;
  if (!rows_hint) {
    if (std::optional<int64_t> count = vector_count(conn, kb_id)) {
      rows_hint = static_cast<size_t>(*count);
    }
  }
  const size_t rows = rows_hint.value_or(0);
  if (rows > 0) {
    try {
      out.norms.reserve(rows);
      out.matrix.reserve(rows * std::max<size_t>(width_hint, 1));
      prefer_huge_pages(out.matrix.data(), out.matrix.capacity() * sizeof(float));
    } catch (const std::exception&) {
      // The reservation only saves reallocations; the rows are read all the same.
    }
  }

  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(kVectorBlobsSql));
  TESS_TRY(stmt.bind(1, kb_id));
  size_t width = 0;
  size_t read = 0;
  while (true) {
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    if (hooks.on_rows && ++read % VectorLoadHooks::kHookRows == 0) hooks.on_rows(read);
    // Chunk ids are ours: their bytes are not checked on every load. The rows that become
    // evidence are read strictly once more.
    TESS_ASSIGN_OR_RETURN(std::string_view chunk_id, stmt.trusted_text_view(0));
    if (!skip.empty() && skip.count(std::string(chunk_id)) != 0) continue;
    TESS_ASSIGN_OR_RETURN(sqlite::Blob blob, stmt.blob_view(1));
    const size_t n = blob.size();
    if (n == 0 || n % 4 != 0 || (width != 0 && n / 4 != width)) continue;
    if (width == 0) {
      width = n / 4;
      try {
        out.chunk_ids.reserve(rows, rows * (chunk_id.size() + kIdBytesSlack));
      } catch (const std::exception&) {
        // As above: the ids are read all the same.
      }
    }
    out.norms.push_back(append_row(out.matrix, blob));
    out.chunk_ids.push_back(chunk_id);
  }
  out.signature = std::string(signature);
  out.width = width;
  out.generation = generation;
  return out;
}

// The first column of the statement's next row as text; nothing at the end or on a failure.
std::optional<std::string> next_text(sqlite::Statement& stmt) {
  Result<bool> row = stmt.step();
  if (!row.ok() || !*row) return std::nullopt;
  Result<std::string> text = stmt.text(0);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

// The knowledge base when there is exactly one; nothing otherwise or when the read fails.
std::optional<std::string> only_kb(sqlite::Connection& conn) {
  Result<sqlite::Statement> stmt = conn.prepare(kTwoKbsSql);
  if (!stmt.ok()) return std::nullopt;
  std::optional<std::string> id = next_text(*stmt);
  if (!id) return std::nullopt;
  Result<bool> second = stmt->step();
  if (!second.ok() || *second) return std::nullopt;
  return id;
}

// The knowledge base with the most vectors; nothing when there is none or the read fails.
std::optional<std::string> largest_kb(sqlite::Connection& conn) {
  Result<sqlite::Statement> stmt = conn.prepare(kLargestKbSql);
  if (!stmt.ok()) return std::nullopt;
  return next_text(*stmt);
}

}  // namespace

std::optional<VectorLoadMark> VectorLoadMark::begin(VectorCache& cache, std::string_view kb_id) {
  VectorLoadClaim claim = claim_vector_load(cache, kb_id);
  if (claim.kind != VectorLoadClaim::Kind::kLoad) return std::nullopt;
  return std::optional<VectorLoadMark>(std::in_place, cache, kb_id, std::move(claim.outcome));
}

VectorLoadMark::VectorLoadMark(VectorLoadMark&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      kb_id_(std::move(other.kb_id_)),
      outcome_(std::move(other.outcome_)) {}

void VectorLoadMark::end() {
  if (cache_ == nullptr) return;
  end_vector_load(*cache_, kb_id_);
  cache_ = nullptr;
}

void VectorLoadMark::finish(std::shared_ptr<const KbVectors> vectors) {
  end();
  if (outcome_ == nullptr) return;
  std::exchange(outcome_, nullptr)->finish(std::move(vectors));
}

namespace {

Result<KbVectors> load_counted(sqlite::Connection& conn, std::string_view kb_id,
                               std::string_view signature, uint64_t generation, size_t width_hint,
                               std::optional<size_t> rows_hint, const VectorLoadHooks& hooks) {
  try {
    Result<KbVectors> rows =
        load_rows(conn, kb_id, signature, generation, width_hint, rows_hint, hooks);
    if (!rows.ok() && conn.last_error_code() == sqlite::kResultNoMemory) {
      return Error::text(std::string(kVectorLoadOutOfMemory));
    }
    return rows;
  } catch (const std::bad_alloc&) {
    return Error::text(std::string(kVectorLoadOutOfMemory));
  }
}

// The rows the search's vector-space check has just counted, which spares the load a count
// of its own (a walk of the whole index at a million rows). Only sizes the reservation.
std::optional<size_t> counted_rows(store::AppState& state, std::string_view kb_id,
                                   std::string_view signature) {
  const std::optional<SpaceCounts> counts =
      cached_space_counts(state.vector_cache, kb_id, indexing::space_fingerprint(signature));
  if (!counts || counts->rows <= 0) return std::nullopt;
  return static_cast<size_t>(counts->rows);
}

}  // namespace

Result<KbVectors> load_kb_vectors(sqlite::Connection& conn, std::string_view kb_id,
                                  std::string_view signature, uint64_t generation,
                                  size_t width_hint, const VectorLoadHooks& hooks) {
  return load_counted(conn, kb_id, signature, generation, width_hint, std::nullopt, hooks);
}

Result<sqlite::Connection> open_reader_connection(store::AppState& state) {
  const std::string path = state.db.lock_reading()->path();
  // An in-memory database (or a temporary one) has no file a second connection could open.
  if (path.empty()) return Error::text("the database has no file of its own");
  return store::open_connection(path);
}

Result<KbVectors> load_kb_vectors_apart(store::AppState& state, std::string_view kb_id,
                                        std::string_view signature, uint64_t generation,
                                        size_t width_hint, const VectorLoadHooks& hooks) {
  const std::optional<size_t> rows = counted_rows(state, kb_id, signature);
  Result<sqlite::Connection> reader = open_reader_connection(state);
  if (!reader.ok()) {
    auto db = state.db.lock_reading();
    return load_counted(*db, kb_id, signature, generation, width_hint, rows, hooks);
  }
  // One snapshot for the skip set, the count and the rows.
  TESS_ASSIGN_OR_RETURN(sqlite::ReadTransaction read, sqlite::ReadTransaction::begin(*reader));
  return load_counted(*reader, kb_id, signature, generation, width_hint, rows, hooks);
}

void warm_vector_cache(store::AppState& state) { warm_vector_cache_with(state, VectorLoadHooks{}); }

void warm_vector_cache_with(store::AppState& state, const VectorLoadHooks& hooks) {
  indexing::EmbedConfig config;
  {
    auto db = state.db.lock();
    config = indexing::read_embed_settings(*db);
  }
  const std::string signature = indexing::compute_embed_signature(config);
  const auto width = static_cast<size_t>(config.dim);

  // Counting every knowledge base's vectors walks the whole index, so with one knowledge base
  // (the usual case) its load is claimed before anything is counted: a search that comes
  // meanwhile waits for this load instead of loading the same rows itself. The count runs on
  // a reader of its own, not under the lock either.
  std::optional<std::string> kb_id = only_kb(*state.db.lock_reading());
  if (!kb_id) {
    if (Result<sqlite::Connection> reader = open_reader_connection(state); reader.ok()) {
      kb_id = largest_kb(*reader);
    } else {
      kb_id = largest_kb(*state.db.lock_reading());
    }
  }
  if (!kb_id) return;

  VectorCache& cache = state.vector_cache;
  if (get_cached_vectors(cache, *kb_id, signature, width) != nullptr) return;
  std::optional<VectorLoadMark> mark = VectorLoadMark::begin(cache, *kb_id);
  if (!mark) return;
  const uint64_t generation = cache.generation();
  Result<KbVectors> loaded =
      load_kb_vectors_apart(state, *kb_id, signature, generation, width, hooks);
  mark->end();
  if (!loaded.ok() || loaded->chunk_ids.empty() || loaded->width != width) return;
  auto shared = std::make_shared<const KbVectors>(std::move(loaded).value());
  put_cached_vectors(cache, *kb_id, shared);
  // The searches that came while it loaded score this matrix.
  mark->finish(std::move(shared));
}

}  // namespace tess::retrieval
