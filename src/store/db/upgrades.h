// The upgrade steps that bring a file written by an earlier version to the current layout.
// Internal to the database layer; callers use open_database.
#pragma once

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// Adds the columns and indexes an older file lacks, each step guarded by a check of the live
// layout, so that a current file is left unchanged. The unique (kb_id, path) index of `docs` is
// created here rather than in the schema batch: an old file holding duplicate rows then opens
// (with a diagnostic line) instead of failing the whole open. The index of the documents being
// indexed only speeds start-up, so a file that cannot take it (full or read-only) opens
// without it, with a diagnostic line.
Status run_upgrade_steps(sqlite::Connection& conn);

}  // namespace tess::store
