#include "store/commands/preferences_commands.h"

#include <sys/stat.h>

#include "base/json.h"
#include "store/app_state.h"
#include "store/file_io.h"

namespace tess::store {

namespace {

// The interface keeps a few choices here; the bound keeps one call from filling the disk
// (pretty printing multiplies a deeply nested value many times over).
constexpr size_t kMaxPreferencesBytes = 1 << 20;

}  // namespace

Status save_preferences(AppState& state, Json preferences) {
  const std::string text = preferences.dump(2, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxPreferencesBytes) {
    return Error::coded("preferences_too_large", "the preferences take more than 1 MiB");
  }
  TESS_TRY(create_private_dirs(state.data_dir));
  return write_file_replacing(state.data_dir / kPreferencesFile, text);
}

Result<Json> load_preferences(AppState& state) {
  const std::filesystem::path file = state.data_dir / kPreferencesFile;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return Json(nullptr);
  TESS_ASSIGN_OR_RETURN(const std::string text, read_whole_file(file));
  return parse_json(text);
}

}  // namespace tess::store
