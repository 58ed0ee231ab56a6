/*
 * Turns kernel random bytes into UUID text; both forms share the same 32 digits, and the
 * hyphenated one merely cuts them into groups.
 */
#include "base/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/diag.h"

namespace tess {
namespace {

std::array<uint8_t, 16> uuid_v4_bytes() {
  std::array<uint8_t, 16> b{};
  fill_random(b);
  // The high half of byte 6 becomes the version digit: 0xa7 turns into 0x47.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  // The top two bits become 10, so this digit is 8, 9, a or b: 0xff turns into 0xbf.
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return b;
}

}  // namespace

void fill_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      diag("random", "getrandom failed");
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked, so the loop continues after them.
    done += static_cast<size_t>(n);
  }
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string random_uuid_simple() { return hex_lower(uuid_v4_bytes()); }

std::string random_uuid() {
  const std::string h = random_uuid_simple();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace tess
