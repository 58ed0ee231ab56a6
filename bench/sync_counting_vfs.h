// A VFS around SQLite's default one that counts the syncs of every file it opens (the
// database, its write-ahead log and journals), so a bench can print syncs per document in
// the same run. Install it before the first connection is opened.
#pragma once

#include <cstdint>

namespace tess::bench {

// Makes the counting VFS the default. Returns false when SQLite has no default VFS.
bool install_sync_counting_vfs();
// Syncs counted since the VFS was installed.
uint64_t sync_count();

}  // namespace tess::bench
