// The schema batch: every table and index of the current layout as idempotent
// "IF NOT EXISTS" statements. Internal to the database layer; callers use open_database.
#pragma once

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// Runs the batch outside any transaction; the first failing statement stops it and the ones
// before it stay applied. It never alters an existing table, and its indexes cover only
// columns that every earlier layout already had.
Status run_schema_batch(sqlite::Connection& conn);

}  // namespace tess::store
