#include "retrieval/retrieval_engine.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "indexing/embed_dispatch.h"
#include "indexing/embed_settings.h"
#include "indexing/vector_space.h"
#include "retrieval/evidence_assembly.h"
#include "retrieval/fusion.h"
#include "retrieval/query_terms.h"
#include "retrieval/term_ties.h"
#include "retrieval/vector_search.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"

namespace tess::retrieval {
namespace {

constexpr uint64_t kMaxCandidatePool = 64;

// The query vector, or nothing when the embedding fails or gives no vector.
std::optional<std::vector<float>> embed_query(store::AppState& state,
                                              const indexing::EmbedConfig& config,
                                              std::string_view query) {
  const std::string text = with_query_prefix(config, query);
  Result<indexing::Vectors> vectors =
      indexing::embed_texts(state, config, std::span(&text, 1), indexing::EmbedProgress());
  if (!vectors.ok() || vectors->empty()) return std::nullopt;
  return std::move(vectors->front());
}

}  // namespace

uint64_t candidate_pool(uint64_t top_k) {
  // Capped before multiplying, so a huge top_k cannot overflow.
  return std::min<uint64_t>(4 * std::clamp<uint64_t>(top_k, 1, kMaxCandidatePool),
                            kMaxCandidatePool);
}

Result<std::vector<HitChunk>> fetch_hit_chunks(store::AppState& state,
                                               std::span<const std::string> ids) {
  std::vector<HitChunk> rows;
  if (ids.empty()) return rows;
  // Only reads: a failure half-way (an allocation) leaves the connection as it was.
  auto db = state.db.lock_reading();
  // Kept prepared across searches: a search mostly fetches a full candidate pool, so the few
  // id counts met give few statements.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        db->prepare_cached(store::hit_chunk_rows_sql(ids.size())));
  TESS_TRY(store::bind_param_list(stmt, ids));
  while (true) {
    Result<bool> row = stmt.step();
    if (!row.ok() || !*row) break;
    Result<HitChunk> chunk = store::hit_chunk_from_row(stmt);
    if (chunk.ok()) rows.push_back(std::move(chunk).value());
  }
  return rows;
}

Result<RetrievedEvidence> retrieve_evidence(store::AppState& state, std::string_view query,
                                            std::string_view question, std::string_view kb_id,
                                            uint64_t top_k) {
  return retrieve_evidence(state, query, question, kb_id, top_k, RetrievalOptions{});
}

Result<RetrievedEvidence> retrieve_evidence(store::AppState& state, std::string_view query,
                                            std::string_view question, std::string_view kb_id,
                                            uint64_t top_k, const RetrievalOptions& options) {
  // 1-4. May the stored vectors be compared with a query vector of this configuration?
  TESS_ASSIGN_OR_RETURN(indexing::QueryEmbedSettings settings,
                        indexing::load_query_embed_settings(state));
  const indexing::EmbedConfig& config = settings.config;
  const std::string& stored_signature = settings.stored_signature;
  const std::string signature = indexing::compute_embed_signature(config);
  const uint64_t dim = indexing::expected_dim(config);
  const uint64_t space = indexing::space_fingerprint(signature);
  TESS_ASSIGN_OR_RETURN(indexing::VectorSpaceCheck check,
                        indexing::check_vector_space(state, kb_id, space));
  const bool vector_path = indexing::vector_space_ok(check, stored_signature, signature, dim);

  // 5. Whether the keyword search is worth running.
  const bool has_terms = !query_terms(query).empty();

  // 6-8. Vector hits and keyword hits. The two read different things (the cached matrix, or
  // the stored vectors; the full-text index), so the vector steps run on a helper thread
  // beside the keyword pass when both are wanted.
  ScoreMap vector_map;
  Status vector_status = ok_status();
  const auto vector_steps = [&] {
    std::optional<std::vector<float>> q = embed_query(state, config, query);
    if (!q) return;
    Result<std::optional<ScoreMap>> cached = vector_search(state, kb_id, signature, *q);
    if (!cached.ok()) {
      vector_status = std::move(cached).error();
    } else if (*cached) {
      vector_map = std::move(**cached);
    } else {
      vector_status = scan_and_score_vectors(state, kb_id, *q, vector_map);
    }
  };
  std::optional<Result<KeywordResult>> keywords;
  const auto keyword_steps = [&] {
    keywords.emplace(keyword_search(state, kb_id, query, options.keyword_clock));
  };
  if (vector_path && has_terms) {
    const std::function<void()> steps[] = {vector_steps, keyword_steps};
    state.search_helpers.run(steps);
  } else if (vector_path) {
    vector_steps();
  } else if (has_terms) {
    keyword_steps();
  }
  TESS_TRY(vector_status);
  ScoreMap keyword_map;
  ScoreMap keyword_order;  // the keyword hits' ranking keys, which tell equal scores apart
  bool keyword_partial = false;
  if (keywords) {
    TESS_ASSIGN_OR_RETURN(KeywordResult found, std::move(*keywords));
    keyword_map = std::move(found.hits);
    keyword_order = ranking_keys(keyword_map, found.ties);
    keyword_partial = found.partial;
  }

  // 9. Rank.
  const uint64_t pool = candidate_pool(top_k);
  std::vector<RankedHit> ranked;
  std::string_view mode;
  if (!vector_map.empty()) {
    ranked = fuse_scores(vector_map, keyword_map, kFusionDepth, keyword_order);
    mode = kModeHybrid;
  } else {
    ranked = sort_score_map(keyword_map, pool, keyword_order);
    mode = kModeKeyword;
  }

  if (options.trace != nullptr) {
    *options.trace = RetrievalTrace{vector_map, keyword_map, keyword_order, ranked, {}};
  }
  RetrievedEvidence out;
  out.keyword_partial = keyword_partial;
  if (ranked.empty()) {
    out.stats = retrieval_stats(mode, {}, vector_map, keyword_map, 0);
    return out;
  }

  // 11. Chunk rows of the best candidates, then the evidence.
  std::vector<std::string> ids;
  const size_t take = std::min<size_t>(ranked.size(), pool);
  ids.reserve(take);
  for (size_t i = 0; i < take; ++i) ids.push_back(ranked[i].chunk_id);
  TESS_ASSIGN_OR_RETURN(std::vector<HitChunk> rows, fetch_hit_chunks(state, ids));
  out.evidence = assemble_evidence(rows, ranked, question, kb_id, top_k,
                                   options.trace != nullptr ? &options.trace->selection : nullptr);
  out.stats = retrieval_stats(mode, out.evidence, vector_map, keyword_map, ranked.size());
  return out;
}

}  // namespace tess::retrieval
