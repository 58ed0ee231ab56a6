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

// Where the engine keeps its temporary files, among them the journal of every savepoint.
// A document's savepoint inside a group copies each page it touches that the group already
// changed; once that journal passes 64 KiB a file would take it, and its writes cost as much
// as the document's own. In memory it holds at most one document's pages and goes at release.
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
  // Read by the engine when a transaction begins, so set before the first group.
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

void RunWrites::open() {
  if (open_) return;
  Held db = hold();
  // With a marked lock every statement stands alone, as without groups.
  if (db.poisoned()) return;
  open_ = db->begin_write_group().ok();
  opened_at_ = std::chrono::steady_clock::now();
}

void RunWrites::keep(FinishedDoc doc) {
  unwritten_bytes_ += held_bytes(doc);
  unwritten_.push_back(std::move(doc));
  if (unwritten_.size() >= kMaxKeptDocs || unwritten_bytes_ >= kMaxKeptBytes || !open_) {
    write_kept();
  }
}

void RunWrites::flush() {
  write_kept();
  end_group();
}

void RunWrites::after_document() {
  if (open_ && std::chrono::steady_clock::now() >= due()) flush();
}

void RunWrites::write_kept() {
  // Lost before: what it held fails now, and these documents are written on their own.
  end_if_lost();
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
  const std::vector<Result<size_t>> written = counted([&] {
    return store::write_parsed_documents(run_.env.state, run_.kb_id, parsed, run_.space,
                                         run_.source);
  });
  // Lost during the write: the store failed those it wrote inside the group; the earlier
  // documents of the group fail here, before these are counted.
  end_if_lost();
  for (size_t i = 0; i < docs.size(); ++i) {
    // Written inside the group: on disk, and so reported, only once the group commits.
    if (written[i].ok() && open_) {
      uncommitted_.push_back({docs[i].doc, *written[i]});
    } else {
      report_write(run_, docs[i].doc, written[i]);
    }
  }
}

void RunWrites::end_if_lost() {
  if (!open_) return;
  const bool lost = hold()->lost_write_group().has_value();
  if (lost) end_group();
}

void RunWrites::end_group() {
  if (!open_) return;
  open_ = false;
  Status status = hold()->end_write_group();
  std::vector<Uncommitted> uncommitted = std::move(uncommitted_);
  uncommitted_.clear();
  for (const Uncommitted& written : uncommitted) {
    if (status.ok()) {
      report_write(run_, written.doc, written.chunks);
    } else {
      // Its rows went with the group: it fails with the engine's message.
      fail_document(run_, written.doc, status.error().message(), run_.result.failed);
    }
  }
}

}  // namespace tess::indexing::internal
