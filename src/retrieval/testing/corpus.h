// A generated knowledge base for the retrieval tests and benchmarks: documents of ten chunks,
// every chunk with its hashing-embedder vector, in the shapes a real index run leaves. The
// texts are made from a fixed seed, so the same size gives the same rows every time.
//
// What the queries of the benchmarks find in it: "meeting" in every chunk, "lantern" in one
// chunk of 100, "quasar" in one of 5,000; one chunk in ten is Chinese, about 400 ideographs
// (1,200 bytes, as the index run cuts Chinese text), with 检索结果 in it; another one in ten
// ends with a Chinese sentence on 知识库.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "indexing/embed_config.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::retrieval::testing {

struct CorpusOptions {
  std::string kb_id = "kb_corpus";
  size_t chunks = 1000;
  uint64_t dim = 64;
  // Whether the knowledge base's keyword index is recorded as ready ("fts_kb:<id>").
  bool keyword_index_ready = true;
};

// The hashing embedder of `dim` values, as the settings of the corpus name it.
indexing::EmbedConfig corpus_embed_config(uint64_t dim);

// The text of chunk `i`; `seed` carries the generator from one chunk to the next.
std::string corpus_chunk_text(size_t i, uint64_t& seed);

// Writes the knowledge base, its documents, chunks and vectors in one transaction, and the
// settings that make its vectors searchable: the hashing embedder of `dim` values and its
// signature. Another knowledge base may already be in the database.
Status write_corpus(sqlite::Connection& conn, const CorpusOptions& options);

}  // namespace tess::retrieval::testing
