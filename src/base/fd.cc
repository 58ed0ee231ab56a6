#include "base/fd.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tess {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() { return ::close(std::exchange(fd_, -1)); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::text(std::error_code(errno, std::generic_category()).message());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

}  // namespace tess
