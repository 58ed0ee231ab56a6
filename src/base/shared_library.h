// A C library the process loads the first time it is used rather than at start, and the
// functions resolved from it. A loaded library stays for the life of the process: the tables
// of function pointers taken from it live in function-local statics.
#pragma once

#include <cstdint>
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

// A table of C functions: `TESS_C_API(CurlApi, TESS_CURL_FUNCTIONS, curl_)` declares struct
// CurlApi with one member per function of the X-macro list (entries `X(P, name)`), named
// without the prefix and typed by the C header, and `CurlApi::resolve(library, table)`, which
// resolves each member from the symbol "<prefix><name>". An empty prefix keeps the names.
#define TESS_C_API_MEMBER_(prefix, name) decltype(&::prefix##name) name = nullptr;
#define TESS_C_API_RESOLVE_(prefix, name) TESS_TRY(library.resolve(table.name, #prefix #name));
#define TESS_C_API(Api, LIST, PREFIX)                                                 \
  struct Api {                                                                        \
    LIST(TESS_C_API_MEMBER_, PREFIX)                                                  \
    static ::tess::Status resolve(const ::tess::SharedLibrary& library, Api& table) { \
      LIST(TESS_C_API_RESOLVE_, PREFIX)                                               \
      return ::tess::ok_status();                                                     \
    }                                                                                 \
  }

// Loads `file` and fills a table of its functions with `fill(library, table)`, which resolves
// each with SharedLibrary::resolve (Api::resolve of TESS_C_API by default). A failure comes
// back coded `code`, the wrapper's "<area>_unavailable", e.g. "http_unavailable: libcurl.so.4
// could not be loaded: ...". Keep the result in a function-local static, so that the library
// is loaded once.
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

template <typename Table>
Result<Table> load_table(const std::string& file, std::string_view code) {
  return load_table<Table>(file, code, &Table::resolve);
}

// The sentence for a module whose interface number is not the one this program was built
// with: a lib/ folder left from another build or release.
std::string module_abi_mismatch(std::string_view file, std::uint32_t found, std::uint32_t wanted);

// Loads the module `file` of this program (module_path) and returns the table its one
// extern "C" entry `entry` gives. Every module table starts with `std::uint32_t abi`, which
// must equal the table type's `kAbi`: both sides are compiled from one tree, and a table of
// another build may hold other functions or the same ones with other arguments, so it is
// refused before any of them is called. A failure comes back coded `code`.
template <typename Table>
Result<const Table*> load_module_table(std::string_view file, const char* entry,
                                       std::string_view code) {
  return load_table<const Table*>(
      module_path(file).string(), code,
      [entry, file](const SharedLibrary& library, const Table*& table) -> Status {
        const Table* (*entry_fn)() = nullptr;
        TESS_TRY(library.resolve(entry_fn, entry));
        table = entry_fn();
        if (table == nullptr || table->abi != Table::kAbi) {
          return Error::text(
              module_abi_mismatch(file, table != nullptr ? table->abi : 0, Table::kAbi));
        }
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
