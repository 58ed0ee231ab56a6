// Frees whatever waits on opening a FIFO when a test ends: each FIFO is opened for writing
// without blocking and closed again, which ends an open for reading that waits on it. A
// host that still blocks there lets its test fail instead of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace tess::app::testing {

class FifoRelease {
 public:
  explicit FifoRelease(std::vector<std::filesystem::path> fifos) : fifos_(std::move(fifos)) {}
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;
  ~FifoRelease() {
    for (const std::filesystem::path& fifo : fifos_) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  std::vector<std::filesystem::path> fifos_;
};

}  // namespace tess::app::testing
