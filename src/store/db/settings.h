// The settings table (string values under string keys), the per-knowledge-base keyword-index
// state kept in it, the outbound request log and the chunk-id list of a trace row. Every
// function runs on a connection its caller holds exclusively (the long-lived one under the
// database lock of the application state) and takes no lock of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// Prefix of the keyword-index state key of one knowledge base: "fts_kb:" + id.
inline constexpr std::string_view kFtsKbPrefix = "fts_kb:";
// The state value of a knowledge base whose chunks are all in the keyword index.
inline constexpr std::string_view kFtsKbReady = "ready";

// The stored value, or a copy of `default_value` when there is no row, the statement fails or
// the value is not text. An empty stored value is returned as it is. Never fails.
std::string get_setting(sqlite::Connection& conn, std::string_view key,
                        std::string_view default_value);

// A key to read and the value to give when it cannot be read.
struct SettingRead {
  std::string_view key;
  std::string_view default_value;
};

// The values of several keys, in their order, each as get_setting gives it, read in one
// statement (one read of the database, where separate reads take one each). Never fails:
// when the statement fails every value is its default.
std::vector<std::string> get_settings(sqlite::Connection& conn, std::span<const SettingRead> reads);

// Inserts the row or replaces the value of the existing one; the engine's message on failure.
Status set_setting(sqlite::Connection& conn, std::string_view key, std::string_view value);

// Removes the row only while it still holds `value`, so a value written in between stays; a
// missing row is no error. For a secret that has been moved into the vault.
Status delete_setting_holding(sqlite::Connection& conn, std::string_view key,
                              std::string_view value);

// "fts_kb:" + kb_id, with no separator or escaping.
std::string fts_kb_key(std::string_view kb_id);

// True only when the knowledge base's state is exactly "ready" (its chunks are all in
// chunks_fts); false for a missing row, "failed" and every "building:" state.
bool fts_kb_ready(sqlite::Connection& conn, std::string_view kb_id);

// Stores the state ("ready", "building:-1", "building:<done>:<max>", "failed"); inside an
// open transaction it commits or rolls back with it.
Status set_fts_kb_state(sqlite::Connection& conn, std::string_view kb_id, std::string_view value);

// Removes the state row of a deleted knowledge base; a missing row is no error.
Status clear_fts_kb_state(sqlite::Connection& conn, std::string_view kb_id);

// Appends one row to the outbound log, stamped with the local time whose offset has no colon
// (2025-03-01T14:05:09.123+0800). A failed insert is ignored: logging never fails the request
// it describes.
void record_outbound(sqlite::Connection& conn, std::string_view kind, std::string_view endpoint,
                     int64_t bytes, std::string_view detail);

// The compact JSON array of the chunk ids for `traces.chunk_ids` (["a","b"], no spaces);
// "[]" when the list cannot be rendered.
std::string json_value_to_string(const std::vector<std::string>& chunk_ids);

}  // namespace tess::store
