// The commands that report and steer the index run: its status, pause, resume, cancel and
// the rate limit (the pause before each document and after each embedding batch). The
// flags live in `IndexControl`; pause, resume and cancel change nothing while no run holds
// the index-run lock. The database lock is taken only for the count of indexing documents
// and the setting write, even when it carries its failure mark.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json_writer.h"
#include "store/app_state_fwd.h"

namespace tess::library {

struct IndexStatus {
  std::string state;  // "idle", "running", "paused" or "cancelling"
  bool running = false;
  bool paused = false;
  bool cancelling = false;  // the cancelled flag
  uint64_t rate_limit_ms = 0;
  int64_t indexing_docs = 0;  // rows in 'indexing', over all knowledge bases
};

// {"state":..,"running":..,"paused":..,"cancelling":..,"rateLimitMs":..,"indexingDocs":..}.
void write_record(JsonWriter& w, const IndexStatus& status);

struct RateLimit {
  uint64_t rate_limit_ms = 0;
};
// {"rateLimitMs":N}.
void write_record(JsonWriter& w, const RateLimit& limit);

// The flags are read after the count, with the database lock released.
Result<IndexStatus> index_control_status(store::AppState& state);

Result<IndexStatus> index_status(store::AppState& state);
Result<IndexStatus> index_pause(store::AppState& state);
Result<IndexStatus> index_resume(store::AppState& state);
// Sets cancelled, then clears paused; a cancel cannot be taken back.
Result<IndexStatus> index_cancel(store::AppState& state);

// Below 1 becomes 0, above 60000 becomes 60000, stored in "index_rate_limit_ms" and in
// `IndexControl`. The setting is written first; when that
// fails `IndexControl` keeps its old value.
Result<RateLimit> index_set_rate_limit(store::AppState& state, int64_t delay_ms);

}  // namespace tess::library
