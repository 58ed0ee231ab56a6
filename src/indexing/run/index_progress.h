// The two events of an index run: "index:progress", one per step of every document, and
// "index:done" with the run's `ImportResult`. A progress event of status "indexing" also
// stores its value in the document row, so a reloaded interface sees how far it came.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "indexing/run/run_env.h"
#include "records/records.h"

namespace tess::sqlite {
class Connection;
}

namespace tess::indexing {

inline constexpr std::string_view kProgressEvent = "index:progress";
inline constexpr std::string_view kDoneEvent = "index:done";

struct IndexProgress {
  std::string doc_id;
  std::string kb_id;
  std::string name;
  double progress = 0;               // 0 to 100
  std::string status;                // "indexing", "indexed", "failed" or "pending"
  std::optional<std::string> error;  // null in the payload when absent
  uint64_t run_done = 0;             // documents of the run finished so far
  uint64_t run_total = 0;            // 0: neither runDone nor runTotal is written
};

// The payload as compact JSON text: keys in byte order (docId, error, kbId, name, progress,
// runDone, runTotal, status), progress as a floating-point number. Written straight into its
// text, as a run sends several for every document.
std::string index_progress_text(const IndexProgress& progress);

// For status "indexing" first updates docs.progress of the row while it is still
// 'indexing' (taking the database lock; left out when the lock carries its failure mark,
// and errors ignored; see write_progress_row); other statuses never lock, so callers holding
// the database lock may emit them. Emission errors are dropped.
void emit_index_progress(const RunEnv& env, const IndexProgress& progress);

// The event alone, for a caller that has just written its value into the row itself.
void emit_index_progress_event(const RunEnv& env, const IndexProgress& progress);

// The progress update of an "indexing" event: the row's progress while it is still
// 'indexing'; errors ignored. The caller holds the database lock.
void write_indexing_progress(sqlite::Connection& conn, std::string_view doc_id, double progress);

// Runs `write`, a write of a document's 'indexing' row (its mark or a progress value), as a
// transaction of its own that the engine commits without waiting for the disk: a kill still
// finds it, and a power cut takes at most the latest of these values, never the documents
// written after them, whose commits wait for the disk. The caller holds the database lock.
void write_progress_row(sqlite::Connection& conn,
                        const std::function<void(sqlite::Connection&)>& write);

// The progress of a document during the embedding batch that starts at chunk `offset` and
// holds `size` texts, of `n` chunks in all, when the embedder reported (done, total):
// 60 + 30 * (offset + size * done / max(total, 1)) / max(n, 1).
double embedding_progress(uint64_t offset, uint64_t size, uint64_t done, uint64_t total,
                          uint64_t n);

// The "index:done" payload: indexed, failed, skipped, chunks, queued and errors.
OrderedJson import_result_json(const ImportResult& result);
// Emits "index:done" with that payload; emission errors are dropped.
void emit_index_done(platform::Shell& shell, const ImportResult& result);

}  // namespace tess::indexing
