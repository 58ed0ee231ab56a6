#include "parsing/read_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tess::parsing {
namespace {

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

Error file_too_large(uint64_t max_bytes) {
  return Error::coded("file_too_large", "The file is larger than " + mib(max_bytes));
}

std::string part_too_large_text(uint64_t max_bytes) {
  return "part_too_large: A part of the document decompresses to more than " + mib(max_bytes);
}

Result<std::string> read_file_capped(const std::filesystem::path& path, uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::text(std::strerror(errno));
  std::string out;
  // The size is only a hint (the file may grow while it is read, or be a pipe); the loop
  // below enforces the limit whatever the size says.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      return file_too_large(max_bytes);
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::text(std::strerror(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return file_too_large(max_bytes);
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tess::parsing
