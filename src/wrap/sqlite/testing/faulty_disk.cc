#include "wrap/sqlite/testing/faulty_disk.h"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace tess::sqlite::testing {

struct FaultyDisk::State {
  sqlite3_vfs vfs{};
  sqlite3_vfs* real = nullptr;
  std::atomic<int> left{0};  // writes still to fail; negative: every write
  std::atomic<int> code{SQLITE_IOERR_WRITE};
  std::atomic<int> failed{0};
};

namespace {

// The one state of the process: the engine's files keep pointing at its file system after
// the disk that installed it went, so it is never freed.
FaultyDisk::State& disk_state() {
  static auto* state = new FaultyDisk::State();
  return *state;
}

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the real file, allocated right after this struct
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

bool take_failure(int* code) {
  FaultyDisk::State* state = &disk_state();
  int left = state->left.load();
  while (left != 0) {
    if (left < 0 || state->left.compare_exchange_weak(left, left - 1)) {
      *code = state->code.load();
      state->failed.fetch_add(1);
      return true;
    }
  }
  return false;
}

int x_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
  return rc;
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return real_of(f)->pMethods->xRead(real_of(f), buf, n, off);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  int code = 0;
  if (take_failure(&code)) return code;
  return real_of(f)->pMethods->xWrite(real_of(f), buf, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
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
  auto* state = static_cast<FaultyDisk::State*>(vfs->pAppData);
  auto* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = state->real->xOpen(state->real, name, file->real, flags, out_flags);
  // The engine calls xClose only when pMethods is set.
  file->base.pMethods = file->real->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}
int x_delete(sqlite3_vfs* vfs, const char* name, int sync) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xDelete(real, name, sync);
}
int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xAccess(real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xFullPathname(real, name, n, out);
}
int x_randomness(sqlite3_vfs* vfs, int n, char* out) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xRandomness(real, n, out);
}
int x_sleep(sqlite3_vfs* vfs, int us) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xSleep(real, us);
}
int x_current_time(sqlite3_vfs* vfs, double* out) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xCurrentTime(real, out);
}
int x_last_error(sqlite3_vfs* vfs, int n, char* out) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xGetLastError != nullptr ? real->xGetLastError(real, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  auto* real = static_cast<FaultyDisk::State*>(vfs->pAppData)->real;
  return real->xCurrentTimeInt64(real, out);
}

}  // namespace

FaultyDisk::FaultyDisk() {
  State& state = disk_state();
  sqlite3_initialize();
  if (state.real == nullptr) {
    state.real = sqlite3_vfs_find(nullptr);
    if (state.real == nullptr || state.real->iVersion < 2) {
      throw std::runtime_error("faulty disk: no default file system to wrap");
    }
    sqlite3_vfs& vfs = state.vfs;
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + state.real->szOsFile;
    vfs.mxPathname = state.real->mxPathname;
    vfs.zName = "tess_faulty_disk";
    vfs.pAppData = &state;
    vfs.xOpen = x_open;
    vfs.xDelete = x_delete;
    vfs.xAccess = x_access;
    vfs.xFullPathname = x_full_pathname;
    vfs.xRandomness = x_randomness;
    vfs.xSleep = x_sleep;
    vfs.xCurrentTime = x_current_time;
    vfs.xGetLastError = x_last_error;
    vfs.xCurrentTimeInt64 = x_current_time_int64;
  }
  state.left.store(0);
  state.failed.store(0);
  sqlite3_vfs_register(&state.vfs, 1);
}

FaultyDisk::~FaultyDisk() {
  State& state = disk_state();
  state.left.store(0);
  sqlite3_vfs_register(state.real, 1);
}

void FaultyDisk::fail_writes(int count, DiskFault fault) {
  State& state = disk_state();
  state.code.store(fault == DiskFault::kFull ? SQLITE_FULL : SQLITE_IOERR_WRITE);
  state.left.store(count);
}

void FaultyDisk::heal() { disk_state().left.store(0); }

int FaultyDisk::failed() const { return disk_state().failed.load(); }

}  // namespace tess::sqlite::testing
