// The start-up upkeep (defaults, notices, migrations, the clean-up of the previous run) as a
// list of steps, each of which ignores only its own failure: a step that fails, or a disk
// that fails the commit, never takes back what the other steps wrote.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::app {

// One step: a statement, or a few that belong together. Run again, it changes nothing more
// than it did the first time (every upkeep statement is written so).
using UpkeepStep = std::function<Status(sqlite::Connection&)>;

// Runs `steps` in order and returns the outcome of each. They share one write transaction,
// so a file that needs none of them takes and gives back its locks once; each runs in a
// savepoint of its own, and a step that fails is rolled back to it alone. When the engine
// gives up the whole transaction (an I/O error or a full disk rolls it back, the commit
// fails, it cannot begin), the steps that had succeeded run again one by one, each its own
// transaction, and the rest follow the same way. Call on the connection's only user.
std::vector<Status> run_upkeep_steps(sqlite::Connection& conn, std::span<const UpkeepStep> steps);

}  // namespace tess::app
