/*
 * Words the size-limit errors and reads whole files under a caller's limit.
 */
#include "parsing/read_limits.h"

#include "base/fd.h"

namespace tess::parsing {
namespace {

// The shift drops the remainder, so 64ull << 20 gives "64 MiB" and a limit below 1 MiB gives "0
// MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

Error file_too_large(uint64_t max_bytes) {
  return Error::coded("file_too_large", "The file is larger than " + mib(max_bytes));
}

std::string part_too_large_text(uint64_t max_bytes) {
  return "part_too_large: A part of the document decompresses to more than " + mib(max_bytes);
}

Result<std::string> read_file_capped(const std::filesystem::path& path, uint64_t max_bytes) {
  return read_regular_file(path, max_bytes, file_too_large(max_bytes));
}

}  // namespace tess::parsing
