/*
 * Builds each diagnostic as a complete line in memory before a loop writes it to standard error,
 * so text and newline normally leave together.
 */
#include "base/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tess {
namespace {

void write_whole(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any failure but EINTR drops the rest of the line; callers get no result.
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void diag(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 3);
  line.append(area).append(": ").append(message).push_back('\n');
  write_whole(line);
}

void diag_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_whole(line);
}

}  // namespace tess
