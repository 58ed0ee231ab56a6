// Connections to "tessaloom.db": opening with the connection pragmas, the schema batch, the
// upgrade steps that bring an older file to the current layout, the seeding of the embedding
// signature and the keyword index. There is no schema version: every open runs the idempotent
// batch and the upgrade steps, each guarded by a check of the live layout.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// One connection with the pragmas "journal_mode=WAL; busy_timeout=5000; foreign_keys=ON". For
// the short-lived connections of the integrity check and the keyword-index build: it runs
// neither the schema batch nor the upgrades. Errors are the engine's message text.
Result<sqlite::Connection> open_connection(const std::string& path);

// `open_connection`, then `prepare_database`. Called once at start-up; its connection is the
// long-lived one of the application state. Errors are the engine's message text.
Result<sqlite::Connection> open_database(const std::string& path);

// The schema batch, the upgrade steps, `seed_embed_signature` and `ensure_fts_index`, in that
// order, on an open connection; all but the batch's pragmas in one transaction. A failed step
// returns the engine's message; the steps before it stay applied, and the next open repeats only
// what is missing. Soft failures (the unique (kb_id, path) index of an old file holding duplicates,
// the keyword index on an engine without FTS5 or its trigram tokenizer) write one diagnostic line
// each and the open goes on.
Status prepare_database(sqlite::Connection& conn);

// The tables whose live layout the upgrade steps check. An enum rather than a name, so that
// no text reaches the statement: the table name is written into the pragma's SQL.
enum class LayoutTable { kVectors, kDocs, kMessages };

// True when the live table has a column of exactly this name (byte for byte).
Result<bool> table_has_column(sqlite::Connection& conn, LayoutTable table, std::string_view column);

// For a file written before embedding signatures existed (no "embed_signature" row, at least
// one vector): stores "hash:" followed by the larger of the first vector's width and 64, the
// hashing embedder's signature. Reports nothing; a file with any "embed_signature" row, even an
// empty one, or without vectors is left as it is.
void seed_embed_signature(sqlite::Connection& conn);

}  // namespace tess::store
