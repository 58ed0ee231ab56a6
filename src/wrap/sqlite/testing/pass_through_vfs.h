// A file system for tests and benchmarks that hands every call on to the engine's default one,
// with a hook before each write and each sync: a test makes writes fail as a full disk does, a
// benchmark counts syncs beside the work it times.
#pragma once

#include <optional>

namespace tess::sqlite::testing {

// Run on the engine's thread before the call reaches the real file, so they must be
// thread-safe. 0 lets the call through; anything else is the engine's result code for it
// (SQLITE_FULL, SQLITE_IOERR_WRITE, ...) and the file is not touched.
struct PassThroughHooks {
  int (*before_write)() = nullptr;
  int (*before_sync)() = nullptr;
};

class PassThroughVfs {
 public:
  // Registers, under `name` (a literal: the engine keeps the pointer), a pass-through around
  // the default file system of the moment, and leaves the default as it was. What it holds is
  // never freed, since the files opened through it point at it for as long as they are open:
  // wrap once per name and keep the handle. Empty when the engine has no default of version 2
  // or more to wrap, or refuses the registration.
  static std::optional<PassThroughVfs> wrap_default(const char* name, PassThroughHooks hooks);

  // Connections opened from now on go through the pass-through, or again straight to the file
  // system it wraps; those already open keep the one they were opened on.
  void make_default() const;
  void restore_default() const;

  struct State;

 private:
  explicit PassThroughVfs(State* state) : state_(state) {}
  State* state_;
};

}  // namespace tess::sqlite::testing
