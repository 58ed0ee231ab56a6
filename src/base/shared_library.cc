/*
 * Locates and loads shared objects through dlopen and dlsym and turns failures into errors that
 * name the file. module_path picks a path, open yields a handle, and find looks up symbols in it.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace tess {

std::filesystem::path module_path(std::string_view file) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path beside = exe.parent_path() / "lib" / file;
    // This overload reports through ec and does not throw, so a lib folder that cannot be examined
    // leads to the fallback just as a missing file does.
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return std::filesystem::path(TESS_MODULE_DIR) / file;
}

std::string module_abi_mismatch(std::string_view file, std::uint32_t found, std::uint32_t wanted) {
  return std::string(file) + " belongs to another build of Tessaloom (its interface is " +
         std::to_string(found) + ", this program needs " + std::to_string(wanted) +
         "): install the program again so that its lib folder matches it";
}

Result<SharedLibrary> SharedLibrary::open(const std::string& file) {
  // Local: the symbols serve only the table resolved from this handle, and must not stand in
  // for those of another library loaded later.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which must not be appended to a std::string.
    const char* why = ::dlerror();
    return Error::text(file + " could not be loaded: " + (why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(handle, file);
}

Result<void*> SharedLibrary::find(const char* symbol) const {
  (void)::dlerror();
  void* address = ::dlsym(handle_, symbol);
  // A null address counts as missing, so a successful result is not null.
  if (address == nullptr) return Error::text(file_ + " has no " + symbol);
  return address;
}

}  // namespace tess
