// The lazy build of a knowledge base's keyword index: chunks that are not yet in
// `chunks_fts` (those written before the index existed) are copied into it by a job on the
// runtime's blocking pool with a connection of its own, one window of 500 chunk row ids per
// transaction, with a checkpoint in "fts_kb:<id>" after every window ("building:<done>:<max>")
// until the state is "ready". Until then keyword search scans. A process that ends during the
// build leaves its checkpoint, and the next listing after a restart resumes from it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runtime/runtime.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::retrieval {

// Row ids per build window.
inline constexpr int64_t kBuildWindow = 500;

// Starts `body` without waiting for it; an error when it cannot be started.
using BuildLauncher = std::function<Status(std::function<void()> body)>;

// The launcher of the running application: `body` runs on the runtime's blocking pool, and
// whatever escapes it is written as "keyword index: build failed: ...". Fails with "the
// runtime shut down" once the runtime stops, since a job started then would never run.
BuildLauncher blocking_pool_launcher(runtime::Runtime& runtime);

// Unless the state is "ready" or a build of this process is running (see
// `store::KeywordBuilds`), starts the build: a missing, empty or failed state is stored as
// "building:-1" first; a "building:" state that no running build holds was left by a process
// that ended during its build, and the build resumes from it. When the build cannot be
// started, a state this call stored is stored back as the empty text. Never fails, never
// waits for the build; call it without the database lock.
void ensure_keyword_index(runtime::Runtime& runtime, store::AppState& state,
                          std::string_view kb_id);
void ensure_keyword_index_with(store::AppState& state, std::string_view kb_id,
                               const BuildLauncher& launch);

// The body of the build job: opens "tessaloom.db" in the data root and builds window by
// window until done. Writes "keyword index: no connection for the lazy build: ..." when the
// file cannot be opened, and on a failed window "keyword index: build for <id> failed,
// keeping LIKE fallback: ..." and stores "failed".
void keyword_index_job(const std::filesystem::path& data_root, const std::string& kb_id);

// One window: resumes from the checkpoint in the state (or starts from row id 0 with a fresh
// max), copies the window's chunks that the index does not hold yet and stores the next
// checkpoint or "ready" in the same transaction. true when the state is now "ready". A
// failure rolls the window back and returns the engine's message.
Result<bool> build_keyword_index(sqlite::Connection& conn, std::string_view kb_id);

}  // namespace tess::retrieval
