#include "app/startup/upkeep_steps.h"

#include <optional>
#include <utility>

#include "wrap/sqlite/sqlite.h"

namespace tess::app {
namespace {

// Each step's savepoint. Releasing it, or rolling back to it, fails with "no such savepoint"
// once the engine has rolled back the whole transaction: that is how a lost transaction is
// told from a step that failed on its own.
constexpr std::string_view kOpenStep = "SAVEPOINT tess_upkeep";
constexpr std::string_view kKeepStep = "RELEASE tess_upkeep";
constexpr std::string_view kDropStep = "ROLLBACK TO tess_upkeep; RELEASE tess_upkeep";

// A savepoint statement, parsed once for all the steps.
Status run_cached(sqlite::Connection& conn, std::string_view sql) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(sql));
  return stmt.run();
}

// Runs the steps from `first` on in the transaction; the index of the first step whose
// outcome the transaction did not keep, or nullopt when all were committed.
std::optional<size_t> run_together(sqlite::Connection& conn, std::span<const UpkeepStep> steps,
                                   std::vector<Status>& outcome) {
  Result<sqlite::Transaction> tx = sqlite::Transaction::begin(conn);
  if (!tx.ok()) return 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!run_cached(conn, kOpenStep).ok()) return i;
    outcome[i] = steps[i](conn);
    if (!(outcome[i].ok() ? run_cached(conn, kKeepStep) : conn.exec(kDropStep)).ok()) return i + 1;
  }
  if (!tx->commit().ok()) return steps.size();
  return std::nullopt;
}

}  // namespace

std::vector<Status> run_upkeep_steps(sqlite::Connection& conn, std::span<const UpkeepStep> steps) {
  std::vector<Status> outcome(steps.size());
  const std::optional<size_t> lost = run_together(conn, steps, outcome);
  if (!lost) return outcome;
  // The transaction is gone (rolled back by the engine or by its destructor), and with it
  // what the steps before `*lost` wrote: those that succeeded run again on their own. A step
  // that failed keeps its failure; it is not tried twice.
  for (size_t i = 0; i < *lost; ++i) {
    if (outcome[i].ok()) outcome[i] = steps[i](conn);
  }
  for (size_t i = *lost; i < steps.size(); ++i) outcome[i] = steps[i](conn);
  return outcome;
}

}  // namespace tess::app
