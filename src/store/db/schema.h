// The schema batch: every table and index of the current layout as idempotent
// "IF NOT EXISTS" statements. Internal to the database layer; callers use open_database.
#pragma once

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// The batch's opening pragmas (journal mode, busy timeout, foreign keys). They run outside any
// transaction: inside one the journal mode cannot change and the foreign-key setting is
// ignored.
Status run_schema_pragmas(sqlite::Connection& conn);

// The tables and indexes of the batch. The first failing statement stops it and the ones
// before it stay in the caller's transaction. It never alters an existing table, and its
// indexes cover only columns that every earlier layout already had.
Status run_schema_batch(sqlite::Connection& conn);

}  // namespace tess::store
