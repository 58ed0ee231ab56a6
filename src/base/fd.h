// An owned POSIX file descriptor and a write that finishes the whole buffer, for the areas
// that write files through the system calls so that they can flush and publish them
// themselves. Error texts are the operating system's messages.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tess {

// Closes the descriptor on destruction unless `close()` already did; a negative one is empty.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // Closes now and returns the result of close(2): some file systems report the last write
  // error only there, so callers that publish a file check it.
  int close();

 private:
  int fd_;
};

// Writes all of `bytes`, retrying after EINTR and short writes.
Status write_all(int fd, std::string_view bytes);

}  // namespace tess
