/*
 * Serves the status, pause, resume, cancel and rate-limit commands of the index run and writes
 * their results as JSON. Pause, resume and cancel each send a request to the shared control record
 * and then read the status afresh, so the caller sees what took effect and not what was asked.
 * Status joins a database count with the control flags. A new rate limit goes to the settings
 * table first and to the live control value after it.
 */
#include "library/index_control_commands.h"

#include "indexing/core/index_control.h"
#include "indexing/run/run_settings.h"
#include "store/app_state.h"
#include "store/db/settings.h"

namespace tess::library {

void write_record(JsonWriter& w, const IndexStatus& status) {
  w.begin_object();
  w.key("state").str(status.state);
  w.key("running").boolean(status.running);
  w.key("paused").boolean(status.paused);
  w.key("cancelling").boolean(status.cancelling);
  w.key("rateLimitMs").u64(status.rate_limit_ms);
  w.key("indexingDocs").i64(status.indexing_docs);
  w.end_object();
}

void write_record(JsonWriter& w, const RateLimit& limit) {
  w.begin_object();
  w.key("rateLimitMs").u64(limit.rate_limit_ms);
  w.end_object();
}

Result<IndexStatus> index_control_status(store::AppState& state) {
  IndexStatus status;
  {
    // Count and correction share one hold of the lock, so they describe the same rows: 3 documents
    // marked 'indexing' with 1 held outcome give 2.
    auto db = state.db.lock();
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                          db->prepare("SELECT COUNT(*) FROM docs WHERE status='indexing'"));
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (row) {
      TESS_ASSIGN_OR_RETURN(status.indexing_docs, stmt.int64(0));
    }
    // A document whose outcome the disk refused is no longer being indexed.
    status.indexing_docs -=
        static_cast<int64_t>(state.unwritten_outcomes.held_for_indexing_rows(*db).size());
  }
  const indexing::IndexControl& control = state.index_control;
  status.running = control.running.load();
  status.cancelling = control.cancelled.load();
  status.paused = control.paused.load();
  status.rate_limit_ms = control.rate_limit_ms.load();
  // Derived from the flags read above, so the word and the flags always agree.
  status.state = !status.running     ? "idle"
                 : status.cancelling ? "cancelling"
                 : status.paused     ? "paused"
                                     : "running";
  return status;
}

Result<IndexStatus> index_status(store::AppState& state) { return index_control_status(state); }

Result<IndexStatus> index_pause(store::AppState& state) {
  (void)indexing::request_pause(state.index_control);
  return index_control_status(state);
}

Result<IndexStatus> index_resume(store::AppState& state) {
  (void)indexing::request_resume(state.index_control);
  return index_control_status(state);
}

Result<IndexStatus> index_cancel(store::AppState& state) {
  (void)indexing::request_cancel(state.index_control);
  return index_control_status(state);
}

Result<RateLimit> index_set_rate_limit(store::AppState& state, int64_t delay_ms) {
  // The test for values below 1 comes before the cast, because -5 as an unsigned number would be
  // huge and clamp to the top limit instead of 0.
  const uint64_t clamped =
      delay_ms < 1 ? 0 : indexing::clamp_rate_limit(static_cast<uint64_t>(delay_ms));
  {
    auto db = state.db.lock();
    TESS_TRY(store::set_setting(*db, indexing::kRateLimitSetting, std::to_string(clamped)));
  }
  state.index_control.rate_limit_ms.store(clamped);
  // Gives back the clamped value, so a request for 75000 answers 60000.
  return RateLimit{clamped};
}

}  // namespace tess::library
