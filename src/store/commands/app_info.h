// What the interface shows about the running installation and the database: app_info
// (version, data root, database file, service reachability, gateway, platform, package,
// data migration) and metrics (document, chunk and vector counts and sizes), and the
// export folder offered for backups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"

namespace tess::store {

// {"dataDir","dataMigration","dbPath","gateway","online","packaged","platform","version"};
// reads no database row and never fails.
Json app_info(AppState& state);

// {"chunkCount","docBytes","docCount","failedDocs","indexingDocs","sizeText","vectorBytes"};
// a count whose statement fails reads 0. Error: "poisoned lock: another task failed inside".
Result<Json> metrics(AppState& state);

// docBytes for display: "{} B" below 1024, "{:.1} KB" below 1 MiB, else "{:.1} MB".
std::string size_text(int64_t bytes);

// The data root as text; the folder the backup and audit exports are offered in.
std::string export_available_dir(AppState& state);

}  // namespace tess::store
