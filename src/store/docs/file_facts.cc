/*
 * Reads size and modification time through stat, never the contents, and packs them into one text
 * that fingerprint_size later splits at the first colon. Writer and parser must therefore keep the
 * same layout.
 */
#include "store/docs/file_facts.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "base/utf8.h"

namespace tess::store {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// std::to_string has no 128-bit overload. Digits come out lowest first and are reversed; the
// do-while makes zero yield "0".
std::string decimal(Uint128 value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

std::string file_fingerprint(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  // Nanoseconds need more than 64 bits in general, hence the wide product.
  Uint128 nanos = 0;
  // A negative second count would wrap to a huge unsigned value, so it leaves nanos at 0.
  if (st.st_mtim.tv_sec >= 0) {
    nanos = static_cast<Uint128>(st.st_mtim.tv_sec) * 1'000'000'000u +
            static_cast<Uint128>(st.st_mtim.tv_nsec);
  }
  return std::to_string(static_cast<uint64_t>(st.st_size)) + ":" + decimal(nanos);
}

int64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t fingerprint_size(std::string_view fingerprint) {
  int64_t size = 0;
  const size_t colon = fingerprint.find(':');
  const std::string_view digits = fingerprint.substr(0, colon);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // from_chars stops at the first non-digit, so "12x:5" fails the end check; empty or overflowing
  // digits set ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || size < 0) return 0;
  return size;
}

std::string doc_name_of(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || utf8_error_offset(name).has_value()) return "untitled";
  return name;
}

}  // namespace tess::store
