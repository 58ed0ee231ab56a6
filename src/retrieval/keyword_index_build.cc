/*
 * Copies a knowledge base's chunks into the keyword index in the background. A request reads the
 * stored state under the database lock, claims the build and hands a job to the launcher; the job
 * then copies one window of row ids after another over its own connection. Progress passes from
 * window to window only through the stored state, which is read again each time, so a later job
 * can go on where an earlier one stopped.
 */
#include "retrieval/keyword_index_build.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>

#include "base/diag.h"
#include "base/escaped_exception.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/keyword_index.h"
#include "store/db/settings.h"

namespace tess::retrieval {
namespace {

constexpr std::string_view kReady = "ready";
constexpr std::string_view kBuilding = "building:";
// Has the "building:" prefix but no second colon, so parse_checkpoint finds no checkpoint in it
// and the build starts from row id 0 with a fresh max.
constexpr std::string_view kRequested = "building:-1";

// MAX over no rows is NULL; COALESCE turns it into 0.
constexpr std::string_view kMaxRowidSql =
    "SELECT COALESCE(MAX(rowid),0) FROM chunks WHERE kb_id=?1";
// Only the rows the index does not hold: copying a held row again would index it twice.
constexpr std::string_view kWindowRowsSql =
    "SELECT rowid, text FROM chunks\n"
    "WHERE kb_id=?1 AND rowid>?2 AND rowid<=?3\n"
    "  AND NOT EXISTS (SELECT 1 FROM chunks_fts_docsize WHERE id=chunks.rowid) ORDER BY rowid";
constexpr std::string_view kInsertSql = "INSERT INTO chunks_fts(rowid, text) VALUES(?1, ?2)";

// An optional sign and at least one digit, nothing else, within 64 bits.
std::optional<int64_t> parse_i64(std::string_view text) {
  // std::from_chars does not accept a leading '+', so it is removed here. "+-5" has to be refused
  // by hand, since the rest would parse as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Parsing stops at the first character that is not a digit, so trailing text shows as ptr !=
  // end. Empty text and values beyond 64 bits set ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Row ids up to and including `cursor` are done, and `max` is the last one the build covers.
// "building:500:1200" gives cursor 500 and max 1200.
struct Checkpoint {
  int64_t cursor = 0;
  int64_t max = 0;
};

std::optional<Checkpoint> parse_checkpoint(std::string_view state) {
  if (!state.starts_with(kBuilding)) return std::nullopt;
  const std::string_view rest = state.substr(kBuilding.size());
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view first = rest.substr(0, colon);
  // Everything after the first colon must be one number, so "building:1:2:3" is no checkpoint.
  const std::string_view second = rest.substr(colon + 1);
  std::optional<int64_t> cursor = parse_i64(first);
  std::optional<int64_t> max = parse_i64(second);
  if (!cursor || !max) return std::nullopt;
  return Checkpoint{*cursor, *max};
}

int64_t largest_rowid(sqlite::Connection& conn, std::string_view kb_id) {
  Result<sqlite::Statement> stmt = conn.prepare(kMaxRowidSql);
  if (!stmt.ok() || !stmt->bind(1, kb_id).ok()) return 0;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return 0;
  return stmt->int64(0).value_or(0);
}

// Copies the rows with cursor < rowid <= end. The rows and the next state share one transaction,
// so the stored checkpoint cannot run ahead of the index.
Status copy_window(sqlite::Connection& conn, std::string_view kb_id, int64_t cursor, int64_t end,
                   int64_t max) {
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement select, conn.prepare(kWindowRowsSql));
  TESS_ASSIGN_OR_RETURN(sqlite::Statement insert, conn.prepare(kInsertSql));
  TESS_TRY(select.bind_all(kb_id, cursor, end));
  while (true) {
    TESS_ASSIGN_OR_RETURN(bool row, select.step());
    if (!row) break;
    TESS_ASSIGN_OR_RETURN(int64_t rowid, select.int64(0));
    TESS_ASSIGN_OR_RETURN(std::string text, select.text(1));
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    TESS_TRY(insert.reset());
    TESS_TRY(insert.bind_all(rowid, text));
    TESS_TRY(insert.run());
  }
  // With max 1200, a window ending at 500 stores "building:500:1200"; the one ending at 1200
  // stores "ready".
  const std::string next =
      end < max ? std::string(kBuilding) + std::to_string(end) + ":" + std::to_string(max)
                : std::string(kReady);
  TESS_TRY(store::set_fts_kb_state(conn, kb_id, next));
  return tx.commit();
}

}  // namespace

// The launcher keeps a reference to the runtime, so the runtime must outlive it.
BuildLauncher blocking_pool_launcher(runtime::Runtime& runtime) {
  return [&runtime](std::function<void()> body) -> Status {
    if (runtime.stopping()) return Error::text("the runtime shut down");
    // Nobody joins the job, so its failure is written here rather than kept in its handle.
    runtime.spawn_blocking([body = std::move(body)] {
      if (std::optional<std::string> what = escaped_exception(body)) {
        diag("keyword index", "build failed: " + *what);
      }
    });
    return ok_status();
  };
}

void ensure_keyword_index(runtime::Runtime& runtime, store::AppState& state,
                          std::string_view kb_id) {
  ensure_keyword_index_with(state, kb_id, blocking_pool_launcher(runtime));
}

void ensure_keyword_index_with(store::AppState& state, std::string_view kb_id,
                               const BuildLauncher& launch) {
  store::KeywordBuilds::Claim claim;
  // Set only when this call replaced the state. If the launch then fails, a checkpoint that was
  // already there stays as it is and its progress is kept.
  bool requested = false;
  {
    auto db = state.db.lock();
    const std::string current = store::get_setting(*db, store::fts_kb_key(kb_id), "");
    if (current == kReady) return;
    // A build of this process holds the claim until its job ends. A "building:" state
    // without one was left by a process that ended during its build; the new build resumes
    // from its checkpoint.
    claim = state.keyword_builds.claim(kb_id);
    if (!claim) return;
    if (!current.starts_with(kBuilding)) {
      if (!store::set_setting(*db, store::fts_kb_key(kb_id), kRequested).ok()) return;
      requested = true;
    }
  }
  // The job may run after the caller has returned, so it owns copies of the path and the id; kb_id
  // is only a view.
  std::function<void()> body = [claim, root = state.data_dir, id = std::string(kb_id)]() mutable {
    // Released when the job ends, even while the runtime still holds the job itself.
    const store::KeywordBuilds::Claim held = std::move(claim);
    keyword_index_job(root, id);
  };
  // The database lock was released with the block above, which lets the failure path below take it
  // again.
  if (launch(std::move(body)).ok() || !requested) return;
  auto db = state.db.lock();
  (void)store::set_setting(*db, store::fts_kb_key(kb_id), "");
}

void keyword_index_job(const std::filesystem::path& data_root, const std::string& kb_id) {
  Result<sqlite::Connection> conn = store::open_connection((data_root / "tessaloom.db").string());
  if (!conn.ok()) {
    diag("keyword index", "no connection for the lazy build: " + conn.error().message());
    return;
  }
  while (true) {
    // Each pass commits its own window, so other connections can write between two windows.
    Result<bool> done = build_keyword_index(*conn, kb_id);
    if (!done.ok()) {
      diag("keyword index",
           "build for " + kb_id + " failed, keeping LIKE fallback: " + done.error().message());
      (void)store::set_setting(*conn, store::fts_kb_key(kb_id), "failed");
      return;
    }
    if (*done) return;
  }
}

Result<bool> build_keyword_index(sqlite::Connection& conn, std::string_view kb_id) {
  const std::string state = store::get_setting(conn, store::fts_kb_key(kb_id), "");
  if (state == kReady) return true;

  int64_t cursor = 0;
  int64_t max = 0;
  if (std::optional<Checkpoint> checkpoint = parse_checkpoint(state)) {
    cursor = checkpoint->cursor;
    max = checkpoint->max;
  } else {
    // Taken once and then carried in the checkpoint, so chunks added later with a larger row id do
    // not extend this build.
    max = largest_rowid(conn, kb_id);
    if (max == 0) {
      TESS_TRY(store::set_fts_kb_state(conn, kb_id, kReady));
      return true;
    }
  }
  // Nothing is left to copy. Returning here also guarantees cursor < max for the subtraction
  // below.
  if (cursor >= max) {
    TESS_TRY(store::set_fts_kb_state(conn, kb_id, kReady));
    return true;
  }
  // The distance as unsigned: cursor < max, so it is exact even across the whole range.
  const uint64_t distance = static_cast<uint64_t>(max) - static_cast<uint64_t>(cursor);
  // Comparing the distance avoids computing cursor + kBuildWindow where it could overflow. From 0
  // to 1200 the windows end at 500, 1000 and 1200.
  const int64_t end = distance > static_cast<uint64_t>(kBuildWindow) ? cursor + kBuildWindow : max;
  TESS_TRY(copy_window(conn, kb_id, cursor, end, max));
  // The same condition under which copy_window stored "ready", so the result and the state agree.
  return end >= max;
}

}  // namespace tess::retrieval
