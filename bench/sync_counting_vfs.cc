/*
 * Counts syncs by hooking a callback into a wrapper around SQLite's default VFS; the count sits in
 * one process-wide atomic.
 */
#include "sync_counting_vfs.h"

#include <atomic>

#include "wrap/sqlite/testing/pass_through_vfs.h"

namespace tess::bench {
namespace {

std::atomic<uint64_t> g_syncs{0};

int count_sync() {
  g_syncs.fetch_add(1);
  return 0;
}

}  // namespace

bool install_sync_counting_vfs() {
  // Built once: later calls reuse the wrapper, or the same failure.
  static const std::optional<sqlite::testing::PassThroughVfs> vfs =
      sqlite::testing::PassThroughVfs::wrap_default("tess-sync-counting",
                                                    {.before_sync = count_sync});
  if (!vfs) return false;
  vfs->make_default();
  return true;
}

uint64_t sync_count() { return g_syncs.load(); }

}  // namespace tess::bench
