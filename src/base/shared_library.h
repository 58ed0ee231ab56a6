// A C library the process loads the first time it is used rather than at start, and the
// functions resolved from it. A loaded library stays for the life of the process: the tables
// of function pointers taken from it live in function-local statics.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess {

class SharedLibrary {
 public:
  // Loads `file` (a SONAME such as "libcurl.so.4", found the way the loader finds NEEDED
  // libraries, or a path). The error is "<file> could not be loaded: <the loader's text>".
  static Result<SharedLibrary> open(const std::string& file);

  // The address of `symbol`; the error is "<file> has no <symbol>".
  Result<void*> find(const char* symbol) const;

  // Sets `fn` to the function `symbol`, typed as the caller declares it.
  template <typename Fn>
  Status resolve(Fn*& fn, const char* symbol) const {
    TESS_ASSIGN_OR_RETURN(void* address, find(symbol));
    fn = reinterpret_cast<Fn*>(address);
    return ok_status();
  }

  const std::string& file() const { return file_; }

 private:
  SharedLibrary(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}

  void* handle_;  // never closed, see above
  std::string file_;
};

// Where a module of this program (a shared object of our own code over a heavy C++ library)
// lies: in lib/ beside the running executable, as in the release tree and for the built
// executables, else in the build tree's module folder, which the test executables use.
std::filesystem::path module_path(std::string_view file);

// Loads `file` and fills a table of its functions with `fill(library, table)`, which resolves
// each with SharedLibrary::resolve. A failure comes back coded `code`, e.g.
// "http_failed: libcurl.so.4 could not be loaded: ...". Keep the result in a function-local
// static, so that the library is loaded once.
template <typename Table, typename Fill>
Result<Table> load_table(const std::string& file, std::string_view code, Fill fill) {
  Result<SharedLibrary> library = SharedLibrary::open(file);
  if (!library.ok()) return Error::coded(code, library.error().message());
  Table table;
  if (Status filled = fill(*library, table); !filled.ok()) {
    return Error::coded(code, filled.error().message());
  }
  return table;
}

// Loads the module `file` of this program (module_path) and returns the table its one
// extern "C" entry `entry` gives. A failure comes back coded `code`.
template <typename Table>
Result<const Table*> load_module_table(std::string_view file, const char* entry,
                                       std::string_view code) {
  return load_table<const Table*>(
      module_path(file).string(), code,
      [entry](const SharedLibrary& library, const Table*& table) -> Status {
        const Table* (*entry_fn)() = nullptr;
        TESS_TRY(library.resolve(entry_fn, entry));
        table = entry_fn();
        return ok_status();
      });
}

// The table inside a kept load_table result, or its error.
template <typename Table>
Result<const Table*> table_of(const Result<Table>& loaded) {
  if (!loaded.ok()) return loaded.error();
  return &*loaded;
}

}  // namespace tess
