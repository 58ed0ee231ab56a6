// What a watched knowledge base does with one settled batch of changed files: it removes
// the rows of files that vanished since they were queued, indexes the rest as a "folder"
// run (unchanged files are passed over by the run) and, when the run could not get the
// index-run lock in time, puts the files back for the watcher's next batch.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "indexing/run/index_run.h"
#include "library/watcher/pending_changes.h"
#include "platform/shell.h"

namespace tess::library {

// Runs on the calling task until its index run returns. Finds `AppState` through the shell
// and does nothing while none is registered. Never fails: row removals that fail are
// ignored, and the run reports itself through its events.
void folder_change_task(platform::Shell& shell, const std::string& kb_id,
                        const std::shared_ptr<PendingChanges>& pending,
                        std::vector<std::filesystem::path> paths,
                        const indexing::IndexRunOptions& run_options = {});

}  // namespace tess::library
