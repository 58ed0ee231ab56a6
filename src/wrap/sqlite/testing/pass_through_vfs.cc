/*
 * Wraps the engine's default file system in a second one that forwards its calls and can run a
 * hook before a write or a sync. wrap_default fills and registers the table of file system
 * functions; x_open then pairs each opened file with the real one, and the file functions reach
 * the real file through that pair. The state that both levels share hangs on pAppData and is given
 * up to the engine once registration succeeds.
 */
#include "wrap/sqlite/testing/pass_through_vfs.h"

#include <sqlite3.h>

#include <memory>

namespace tess::sqlite::testing {

// The engine keeps a pointer to vfs, and pAppData points back at this struct, so it must stay at
// one address for as long as it is registered.
struct PassThroughVfs::State {
  sqlite3_vfs vfs{};
  sqlite3_vfs* real = nullptr;
  PassThroughHooks hooks;
};

namespace {

using State = PassThroughVfs::State;

// base has to come first: the engine knows only a sqlite3_file pointer, and file_of casts that
// same address to File.
struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the real file, allocated right after this struct (szOsFile covers both)
  const State* state;
};

File* file_of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return file_of(f)->real; }
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<State*>(vfs->pAppData)->real; }

int x_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  // A real file without methods has nothing to close, so this reports success.
  return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return real_of(f)->pMethods->xRead(real_of(f), buf, n, off);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  // A code other than SQLITE_OK goes back to the engine as the result of the write itself, so the
  // engine reacts as it would to a real disk error.
  if (auto hook = file_of(f)->state->hooks.before_write) {
    if (const int rc = hook(); rc != SQLITE_OK) return rc;
  }
  return real_of(f)->pMethods->xWrite(real_of(f), buf, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (auto hook = file_of(f)->state->hooks.before_sync) {
    if (const int rc = hook(); rc != SQLITE_OK) return rc;
  }
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
// The shared-memory calls serve the index of the write-ahead log. They carry no hook, so changes
// to that index are neither failed nor counted.
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int del) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), del);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), off, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), off, p);
}

// Version 3 tells the engine that the shared-memory and fetch members are present. The entries are
// positional and must keep the order of sqlite3_io_methods.
const sqlite3_io_methods kMethods = {
    3,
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
    x_unfetch,
};

int x_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = file_of(f);
  // The engine allocates szOsFile bytes for each file, which wrap_default sets to both sizes
  // together. With a File of 24 bytes and a real size of 120, the block is 144 bytes and the real
  // file starts at byte 24.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->state = static_cast<const State*>(vfs->pAppData);
  sqlite3_vfs* real = real_vfs(vfs);
  const int rc = real->xOpen(real, name, file->real, flags, out_flags);
  // The engine calls xClose only when pMethods is set, and the real file set its own even
  // on a failed open when it needs closing.
  file->base.pMethods = file->real->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}
int x_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync);
}
int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int x_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, n, out);
}
int x_randomness(sqlite3_vfs* vfs, int n, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), n, out);
}
int x_sleep(sqlite3_vfs* vfs, int us) { return real_vfs(vfs)->xSleep(real_vfs(vfs), us); }
int x_current_time(sqlite3_vfs* vfs, double* out) {
  return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out);
}
int x_last_error(sqlite3_vfs* vfs, int n, char* out) {
  sqlite3_vfs* real = real_vfs(vfs);
  // This member may be absent in the wrapped file system; 0 then says that there is no further
  // error detail.
  return real->xGetLastError != nullptr ? real->xGetLastError(real, n, out) : 0;
}
// Exists only from version 2 on, which is why wrap_default turns down anything older.
int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}

}  // namespace

std::optional<PassThroughVfs> PassThroughVfs::wrap_default(const char* name,
                                                           PassThroughHooks hooks) {
  // Initialization registers the built-in file systems, so the lookup below has a default to find.
  if (sqlite3_initialize() != SQLITE_OK) return std::nullopt;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr || real->iVersion < 2) return std::nullopt;
  auto state = std::make_unique<State>();
  state->real = real;
  state->hooks = hooks;
  sqlite3_vfs& vfs = state->vfs;
  // Promises the engine no more than the members set here; version 3 would add the system call
  // overrides.
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = name;
  // Points into the heap, so the address holds however the returned handle is moved or copied.
  vfs.pAppData = state.get();
  vfs.xOpen = x_open;
  vfs.xDelete = x_delete;
  vfs.xAccess = x_access;
  vfs.xFullPathname = x_full_pathname;
  vfs.xRandomness = x_randomness;
  vfs.xSleep = x_sleep;
  vfs.xCurrentTime = x_current_time;
  vfs.xGetLastError = x_last_error;
  vfs.xCurrentTimeInt64 = x_current_time_int64;
  // The 0 leaves the current default in place. If registration is refused, the unique_ptr still
  // owns the state and frees it.
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return std::nullopt;
  return PassThroughVfs(state.release());
}

// Registering a known file system again only changes its rank, so this can be repeated.
// restore_default puts back the one found at wrapping time, not whatever was the default just
// before make_default.
void PassThroughVfs::make_default() const { sqlite3_vfs_register(&state_->vfs, 1); }

void PassThroughVfs::restore_default() const { sqlite3_vfs_register(state_->real, 1); }

}  // namespace tess::sqlite::testing
