/*
 * Opens named files without waiting, checks their kind on the open descriptor and reads them under
 * a byte limit. Both ways of opening go through open_checked, which also takes the size from
 * fstat. open_regular_file then restores blocking mode, while read_regular_file passes the size to
 * read_all as its hint. On an early return the local Fd closes the descriptor.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tess {
namespace {

Error os_error(int err) {
  return Error::text(std::error_code(err, std::generic_category()).message());
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "unknown kind";
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// The field becomes -1 before the call, even if close fails, so the destructor cannot close a
// number that may since belong to another file.
int Fd::close() { return ::close(std::exchange(fd_, -1)); }

int Fd::release() { return std::exchange(fd_, -1); }

Status require_regular_file(mode_t mode) {
  if (S_ISREG(mode)) return ok_status();
  if (S_ISDIR(mode)) return os_error(EISDIR);
  return Error::text(std::string("Not a regular file (") + kind_of(mode) + ")");
}

namespace {

struct OpenedFile {
  Fd fd;
  uint64_t size = 0;
};

Status make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags as a set, so the current ones are read first and only
  // O_NONBLOCK is cleared.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
  return ok_status();
}

// The open does not wait for a FIFO's writer; the kind is checked on the descriptor.
Result<OpenedFile> open_checked(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  TESS_TRY(require_regular_file(st.st_mode));
  return OpenedFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

}  // namespace

Result<Fd> open_regular_file(const std::filesystem::path& path) {
  TESS_ASSIGN_OR_RETURN(OpenedFile opened, open_checked(path));
  TESS_TRY(make_blocking(opened.fd.get()));
  // The explicit move is needed: a member of a local is not moved implicitly, and Fd cannot be
  // copied.
  return std::move(opened.fd);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes,
                                      const Error& too_large) {
  TESS_ASSIGN_OR_RETURN(const OpenedFile opened, open_checked(path));
  return read_all(opened.fd.get(), max_bytes, too_large, opened.size);
}

Result<std::string> read_all(int fd, uint64_t max_bytes, const Error& too_large,
                             std::optional<uint64_t> size_hint) {
  std::string out;
  // The size is a hint only: the file may grow while it is read.
  if (!size_hint) {
    struct stat st {};
    // A failed fstat is not an error here; reading goes on without a hint.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_hint = st.st_size;
  }
  if (size_hint) {
    if (*size_hint > max_bytes) return too_large;
    out.reserve(static_cast<size_t>(*size_hint));
  }
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        TESS_TRY(make_blocking(fd));
        continue;
      }
      return os_error(errno);
    }
    if (n == 0) break;
    // Tested before appending, so `out` never exceeds the limit. Exactly max_bytes is accepted:
    // with 100 bytes, a limit of 100 passes and 99 fails.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return too_large;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write consumed nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return Error::text(std::error_code(errno, std::generic_category()).message());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

}  // namespace tess
