#include "store/commands/preferences_commands.h"

#include <sys/stat.h>

#include "store/file_io.h"

namespace tess::store {

Status save_preferences(AppState& state, Json preferences) {
  TESS_TRY(create_private_dirs(state.data_dir));
  const std::string text = preferences.dump(2, ' ', false, Json::error_handler_t::replace);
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
