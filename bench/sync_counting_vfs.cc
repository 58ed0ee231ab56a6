#include "sync_counting_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace tess::bench {
namespace {

std::atomic<uint64_t> g_syncs{0};
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

// The base file follows this header in the same allocation (szOsFile covers both).
struct CountingFile {
  sqlite3_file header;
  sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
CountingFile* self(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f); }

int x_close(sqlite3_file* f) { return self(f)->base()->pMethods->xClose(self(f)->base()); }
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return self(f)->base()->pMethods->xRead(self(f)->base(), buf, n, off);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  return self(f)->base()->pMethods->xWrite(self(f)->base(), buf, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return self(f)->base()->pMethods->xTruncate(self(f)->base(), size);
}
int x_sync(sqlite3_file* f, int flags) {
  g_syncs.fetch_add(1);
  return self(f)->base()->pMethods->xSync(self(f)->base(), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return self(f)->base()->pMethods->xFileSize(self(f)->base(), size);
}
int x_lock(sqlite3_file* f, int level) {
  return self(f)->base()->pMethods->xLock(self(f)->base(), level);
}
int x_unlock(sqlite3_file* f, int level) {
  return self(f)->base()->pMethods->xUnlock(self(f)->base(), level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
  return self(f)->base()->pMethods->xCheckReservedLock(self(f)->base(), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return self(f)->base()->pMethods->xFileControl(self(f)->base(), op, arg);
}
int x_sector_size(sqlite3_file* f) {
  return self(f)->base()->pMethods->xSectorSize(self(f)->base());
}
int x_device_characteristics(sqlite3_file* f) {
  return self(f)->base()->pMethods->xDeviceCharacteristics(self(f)->base());
}
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return self(f)->base()->pMethods->xShmMap(self(f)->base(), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return self(f)->base()->pMethods->xShmLock(self(f)->base(), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { self(f)->base()->pMethods->xShmBarrier(self(f)->base()); }
int x_shm_unmap(sqlite3_file* f, int del) {
  return self(f)->base()->pMethods->xShmUnmap(self(f)->base(), del);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return self(f)->base()->pMethods->xFetch(self(f)->base(), off, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return self(f)->base()->pMethods->xUnfetch(self(f)->base(), off, p);
}

const sqlite3_io_methods kMethods = {3,
                                     x_close,
                                     x_read,
                                     x_write,
                                     x_truncate,
                                     x_sync,
                                     x_file_size,
                                     x_lock,
                                     x_unlock,
                                     x_check_reserved,
                                     x_file_control,
                                     x_sector_size,
                                     x_device_characteristics,
                                     x_shm_map,
                                     x_shm_lock,
                                     x_shm_barrier,
                                     x_shm_unmap,
                                     x_fetch,
                                     x_unfetch};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CountingFile* file = self(f);
  std::memset(file, 0, sizeof(CountingFile));
  const int rc = g_base->xOpen(g_base, name, file->base(), flags, out_flags);
  // A failed open leaves pMethods null, so SQLite never calls xClose on it.
  file->header.pMethods = (rc == SQLITE_OK && file->base()->pMethods) ? &kMethods : nullptr;
  return rc;
}

}  // namespace

bool install_sync_counting_vfs() {
  if (g_base != nullptr) return true;
  g_base = sqlite3_vfs_find(nullptr);
  if (g_base == nullptr) return false;
  g_vfs = *g_base;
  g_vfs.zName = "tess-sync-counting";
  g_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_base->szOsFile;
  g_vfs.xOpen = x_open;
  return sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
}

uint64_t sync_count() { return g_syncs.load(); }

}  // namespace tess::bench
