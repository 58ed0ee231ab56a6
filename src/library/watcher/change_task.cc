/*
 * Splits a batch by whether each path still exists: missing ones lose their document row at once,
 * the others go together into one index run. The run's errors decide whether those files return to
 * the pending list for a later batch.
 */
#include "library/watcher/change_task.h"

#include <system_error>
#include <utility>

#include "store/app_state.h"
#include "store/docs/doc_rows.h"

namespace tess::library {

void folder_change_task(platform::Shell& shell, const std::string& kb_id,
                        const std::shared_ptr<PendingChanges>& pending,
                        std::vector<std::filesystem::path> paths,
                        const indexing::IndexRunOptions& run_options) {
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  if (!state) return;
  std::vector<std::filesystem::path> kept;
  kept.reserve(paths.size());
  for (std::filesystem::path& path : paths) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
      // Gone since it was queued: its document goes too (no tombstone, so the file comes
      // back as a document if it reappears).
      (void)store::delete_doc_by_path(*state, kb_id, path);
    } else {
      kept.push_back(std::move(path));
    }
  }
  if (kept.empty()) return;
  const ImportResult result =
      indexing::run_index_job(shell, *state, kb_id, kept, "folder", false, run_options);
  for (const std::string& error : result.errors) {
    if (error.starts_with("index_busy")) {
      // The whole kept list goes back, not single files; one busy error is enough, so the loop
      // ends here.
      add_pending(*pending, kept);
      break;
    }
  }
}

}  // namespace tess::library
