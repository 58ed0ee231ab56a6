// The document listing and inspection commands: documents (optionally with their page
// texts), the pages of one document, pages of stored chunks and the chunk counts of a
// knowledge base. They only read, holding the database lock from their first statement to
// their last (a failure mark is ignored); rows that cannot be decoded are left out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "platform/shell.h"
#include "records/records.h"
#include "store/app_state_fwd.h"

namespace tess::library {

// The most chunks one chunk_list call returns when it is given a limit.
inline constexpr uint32_t kMaxChunkPage = 2000;

struct ChunkStats {
  int64_t total = 0;                      // the sum of the per-document counts
  std::map<std::string, int64_t> by_doc;  // documents with at least one chunk
};

// {"total":N,"byDoc":{"<doc id>":n,...}}.
void write_record(JsonWriter& w, const ChunkStats& stats);

// Asks for one knowledge base's keyword index to be built when it is not ready. Called
// without the database lock held (it takes the lock itself); the listing never waits for
// the build and ignores its outcome.
using KeywordIndexRequest = std::function<void(store::AppState& state, std::string_view kb_id)>;

// Documents newest change first, all knowledge bases when `kb_id` is absent. With pages,
// each document carries exactly its own pages in order, read with one statement for all.
// After listing one knowledge base successfully, `request_index` runs for it. A document
// whose outcome the disk refused shows that outcome instead of 'indexing'.
Result<std::vector<Doc>> list_docs(store::AppState& state, const std::optional<std::string>& kb_id,
                                   bool include_pages, const KeywordIndexRequest& request_index);

// The command: the keyword index is built on the shell's blocking pool.
Result<std::vector<Doc>> doc_list(platform::Shell& shell, store::AppState& state,
                                  const std::optional<std::string>& kb_id, bool include_pages);

// The pages of a document in order; empty for an unknown id.
Result<std::vector<Page>> doc_pages(store::AppState& state, const std::string& doc_id);

// Chunks by document and position, filtered by document and/or knowledge base. Only with a
// limit is the list cut: at most kMaxChunkPage rows from `offset` (0 when absent); an
// offset without a limit is ignored.
Result<std::vector<Chunk>> chunk_list(store::AppState& state,
                                      const std::optional<std::string>& doc_id,
                                      const std::optional<std::string>& kb_id,
                                      const std::optional<uint32_t>& limit,
                                      const std::optional<uint32_t>& offset);

Result<ChunkStats> chunk_stats(store::AppState& state, const std::string& kb_id);

}  // namespace tess::library
