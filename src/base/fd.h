// An owned POSIX file descriptor, a write that finishes the whole buffer, and the one way a
// file that someone else named is opened for reading. Error texts are the operating
// system's messages.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess {

// Closes the descriptor on destruction unless `close()` already did; a negative one is empty.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // Closes now and returns the result of close(2): some file systems report the last write
  // error only there, so callers that publish a file check it.
  int close();
  // Gives the descriptor up without closing it.
  int release();

 private:
  int fd_;
};

// Writes all of `bytes`, retrying after EINTR and short writes.
Status write_all(int fd, std::string_view bytes);

// Opens a file named by a user, a folder or a stored path for reading, only when it is a
// regular file. A FIFO would block the open until a writer comes, and a FIFO, socket or
// device (/dev/stdin, /proc/self/fd/0, /dev/zero) may never end: the open does not wait,
// and the kind is checked on the opened descriptor, so a name swapped in between cannot
// slip through. The descriptor is blocking again on return. Errors: the operating system's
// message ("No such file or directory", "Is a directory"), or "Not a regular file (FIFO)"
// with the kind found.
Result<Fd> open_regular_file(const std::filesystem::path& path);

// Opens the file as open_regular_file does and reads it to its end as read_all does. The
// descriptor never leaves, so it stays non-blocking, which a regular file's reads ignore:
// two calls fewer for every small file an index run reads.
Result<std::string> read_regular_file(const std::filesystem::path& path, uint64_t max_bytes,
                                      const Error& too_large);

// The check `open_regular_file` makes, for a mode from stat: ok for a regular file.
Status require_regular_file(mode_t mode);

// Reads `fd` to its end, failing with `too_large` once more than `max_bytes` arrived. The
// length known of the file (`size_hint`, else looked up) only sizes the buffer and fails a
// file known to be too large early. A non-blocking descriptor that answers it would block
// is made blocking and read on.
Result<std::string> read_all(int fd, uint64_t max_bytes, const Error& too_large,
                             std::optional<uint64_t> size_hint = std::nullopt);

}  // namespace tess
