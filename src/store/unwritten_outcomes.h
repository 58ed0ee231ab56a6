// How documents ended when the disk refused to record it (a full disk, an I/O error): their
// rows still say 'indexing', so what they say until the outcome is written is kept here, and
// every read that reports a document's status (the listing, the index status, the app info)
// shows the outcome in place of 'indexing'. The outcomes are written again at the next write
// that may succeed (the start and end of every index run, the end of the process) and leave
// memory once they are on disk. What is still unwritten when the process ends is failed as
// interrupted at the next start. Thread-safe; its mutex may be taken while the database lock
// is held, never the reverse.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

struct DocOutcome {
  std::string status;  // "failed", or "indexed" for a document whose earlier version stays
  double progress = 0;
  std::string error;
  bool operator==(const DocOutcome&) const = default;
};

class UnwrittenOutcomes {
 public:
  // Keeps the outcome of `doc_id` until it is written, replacing one kept before.
  void hold(const std::string& doc_id, DocOutcome outcome);
  // Keeps it only when nothing is kept for `doc_id` yet: a later, vaguer outcome (the end of
  // a run failing what it left unfinished) never hides the reason the document failed.
  void hold_unless_held(const std::string& doc_id, DocOutcome outcome);
  // The document is being indexed again: what it says comes from its row from now on.
  void forget(std::string_view doc_id);
  // The outcome kept for a row that says 'indexing'; nothing when none is kept.
  std::optional<DocOutcome> find(std::string_view doc_id) const;
  bool empty() const;
  // The outcomes kept for rows that say 'indexing', for the reads that count statuses.
  // Call with the database lock held; empty when nothing is kept or the query fails.
  std::vector<DocOutcome> held_for_indexing_rows(sqlite::Connection& conn) const;

  // Writes every kept outcome onto its row where the row still says 'indexing', in one
  // transaction, and forgets those that are on disk afterwards, and those whose row says
  // anything else (or is gone). What the disk refuses stays kept. Call with the database
  // lock held.
  void write_held(sqlite::Connection& conn);

 private:
  mutable std::mutex mu_;
  std::map<std::string, DocOutcome, std::less<>> held_;
};

}  // namespace tess::store
