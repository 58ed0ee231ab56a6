/*
 * Puts one fuzz input on disk under a name built from process id and extension, so the next such
 * input overwrites it.
 */
#include "fuzz_input_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tess::fuzz {

std::filesystem::path write_input(const uint8_t* data, size_t size, std::string_view extension) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path path =
      base / ("tess-fuzz-" + std::to_string(getpid()) + "." + std::string(extension));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // Tested after close, whose flush can still fail, for example on a full disk.
  if (!out) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

}  // namespace tess::fuzz
