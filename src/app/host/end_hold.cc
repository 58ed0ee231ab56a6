#include "app/host/end_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/diag.h"
#include "base/fd.h"

namespace tess::app {

EndHold EndHold::from_environment() {
  EndHold hold;
  const char* value = std::getenv(kHoldEndEnv);
  if (value == nullptr) return hold;
  const std::string_view text(value);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return hold;
  hold.phase_ = std::string(text.substr(0, colon));
  hold.fifo_ = std::string(text.substr(colon + 1));
  return hold;
}

void EndHold::at(std::string_view phase) const {
  if (phase_.empty() || phase != phase_) return;
  // Opened without waiting for a writer, so the line below comes once the test can release
  // it. A FIFO read end reports its hang-up only after a writer has come and gone.
  const Fd fifo(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fifo.get() < 0) {
    diag("host", "cannot hold the end at " + fifo_);
    return;
  }
  diag("host", "end of input: holding " + phase_);
  char bytes[64];
  while (true) {
    pollfd pfd{fifo.get(), POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const ssize_t n = ::read(fifo.get(), bytes, sizeof bytes);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

}  // namespace tess::app
