// The backup document reader over any text: a manifest or an error, never a crash.
#include <string_view>

#include "backup/backup_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tess::backup::parse_backup_manifest(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
