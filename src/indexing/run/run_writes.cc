#include "indexing/run/run_writes.h"

#include <string>
#include <utility>

#include "indexing/run/index_pipeline.h"
#include "store/app_state.h"
#include "store/docs/doc_write.h"

namespace tess::indexing::internal {
namespace {

// Checkpoints during a run come every 8000 log pages instead of SQLite's 1000: each one syncs
// the log and the database, and a run writes many pages per second.
constexpr int64_t kRunAutocheckpoint = 8000;

// Where the engine keeps its temporary files, among them the statement journals of a write of
// many documents: each statement of that transaction copies the pages it touches that the
// earlier ones changed; once such a journal passes 64 KiB a file would take it, and its
// writes cost as much as the documents' own. In memory it goes with its statement.
constexpr int64_t kTempStoreMemory = 2;

int64_t pragma_value(sqlite::Connection& conn, std::string_view pragma) {
  auto stmt = conn.prepare("PRAGMA " + std::string(pragma));
  if (!stmt.ok() || !stmt->step().value_or(false)) return 0;
  return stmt->int64(0).value_or(0);
}

// What a document holds in memory, near enough: its texts and its vectors' floats.
size_t held_bytes(const FinishedDoc& doc) {
  size_t bytes = 0;
  for (const parsing::PageText& page : doc.pages) bytes += page.text.size();
  for (const text::TextChunk& chunk : doc.chunks) bytes += chunk.text.size();
  for (const std::vector<float>& vector : doc.vectors) bytes += vector.size() * sizeof(float);
  return bytes;
}

}  // namespace

RunWrites::Held::Held(const RunEnv& env) : guard_(env.state.db.lock()), span_(env) {}

RunWrites::RunWrites(RunContext& run, std::chrono::milliseconds group_age)
    : run_(run), env_(run.env), group_age_(group_age) {
  Held db = hold();
  autocheckpoint_ = pragma_value(*db, "wal_autocheckpoint");
  if (autocheckpoint_ > 0 && autocheckpoint_ < kRunAutocheckpoint) {
    (void)db->exec("PRAGMA wal_autocheckpoint=" + std::to_string(kRunAutocheckpoint));
  }
  // Read by the engine when a transaction begins, so set before the first write.
  temp_store_ = pragma_value(*db, "temp_store");
  if (temp_store_ != kTempStoreMemory) {
    (void)db->exec("PRAGMA temp_store=" + std::to_string(kTempStoreMemory));
  }
}

RunWrites::~RunWrites() {
  flush();
  Held db = hold();
  if (autocheckpoint_ > 0 && autocheckpoint_ < kRunAutocheckpoint) {
    (void)db->exec("PRAGMA wal_autocheckpoint=" + std::to_string(autocheckpoint_));
  }
  if (temp_store_ != kTempStoreMemory) {
    (void)db->exec("PRAGMA temp_store=" + std::to_string(temp_store_));
  }
}

void RunWrites::keep(FinishedDoc doc) {
  if (unwritten_.empty()) first_kept_at_ = std::chrono::steady_clock::now();
  unwritten_bytes_ += held_bytes(doc);
  unwritten_.push_back(std::move(doc));
  if (unwritten_.size() >= kMaxKeptDocs || unwritten_bytes_ >= kMaxKeptBytes) write_kept();
}

void RunWrites::flush() { write_kept(); }

void RunWrites::after_document() {
  if (std::chrono::steady_clock::now() >= due()) flush();
}

void RunWrites::write_kept() {
  if (unwritten_.empty()) return;
  // Taken out first: reporting an outcome may lead back here.
  std::vector<FinishedDoc> docs = std::move(unwritten_);
  unwritten_.clear();
  unwritten_bytes_ = 0;

  std::vector<store::ParsedDocument> parsed;
  parsed.reserve(docs.size());
  for (const FinishedDoc& doc : docs) {
    parsed.push_back(store::ParsedDocument{.doc_id = doc.doc.id,
                                           .path = &doc.doc.path,
                                           .pages = doc.pages,
                                           .chunks = doc.chunks,
                                           .vectors = doc.vectors,
                                           .fingerprint = doc.fingerprint});
  }
  std::vector<Result<size_t>> written;
  {
    // From the first row to the commit under this one hold, and the documents that committed
    // are announced and counted under it too: a command that deletes or stops one of them
    // comes after its final event, and one that comes before keeps it from being written.
    Held db = hold();
    written = store::write_parsed_documents(run_.env.state, *db, run_.kb_id, parsed, run_.space,
                                            run_.source);
    for (size_t i = 0; i < docs.size(); ++i) {
      if (written[i].ok()) report_write(run_, docs[i].doc, written[i]);
    }
  }
  // Refused or failed: their outcomes take the lock themselves.
  for (size_t i = 0; i < docs.size(); ++i) {
    if (!written[i].ok()) report_write(run_, docs[i].doc, written[i]);
  }
}

}  // namespace tess::indexing::internal
