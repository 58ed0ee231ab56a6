#include "base/release_stamp.h"

#include <cstring>

#ifndef TESS_VERSION
#error "TESS_VERSION must be defined by the build"
#endif
#ifndef TESS_UPDATER_PUBKEY
#error "TESS_UPDATER_PUBKEY must be defined by the build"
#endif

namespace tess {
namespace {

// "used" keeps the section in the link; the contents are read through a laundered pointer
// below, because the bytes on disk may differ from the initialiser the compiler sees.
__attribute__((section(".tess_release"), used)) const char kStamp[kReleaseStampSize] =
    "TESSREL1\nversion=" TESS_VERSION "\npubkey=" TESS_UPDATER_PUBKEY "\n";

std::string_view field(std::string_view text, std::string_view name) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == '=') {
      return line.substr(name.size() + 1);
    }
    pos = end + 1;
  }
  return {};
}

}  // namespace

ReleaseStamp parse_release_stamp(std::string_view section) {
  section = section.substr(0, section.find('\0'));
  if (section.substr(0, 9) != "TESSREL1\n") return {};
  return ReleaseStamp{std::string(field(section, "version")),
                      std::string(field(section, "pubkey"))};
}

const ReleaseStamp& release_stamp() {
  static const ReleaseStamp stamp = [] {
    const char* bytes = kStamp;
    asm volatile("" : "+r"(bytes));
    return parse_release_stamp(std::string_view(bytes, strnlen(bytes, kReleaseStampSize)));
  }();
  return stamp;
}

}  // namespace tess
