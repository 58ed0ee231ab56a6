// What the scan preview and the mount read before they walk a folder: the knowledge base's
// rule list (DEFAULT_IGNORE_RULES when its row cannot be read), whether OCR is on, whether
// the folder exists. The walk itself runs without any lock.
#pragma once

#include <string>

#include "base/error.h"
#include "records/records.h"
#include "store/app_state_fwd.h"

namespace tess::library {

struct MountRules {
  std::string rules;
  bool is_dir = false;  // the folder path names an existing directory (links followed)
};

struct ScanSettings {
  std::string rules;
  bool ocr_on = false;  // the setting "ocr_enabled" is exactly "true"
};

// Never fail; they lock the database themselves (call them without it).
MountRules read_mount_rules(store::AppState& state, const std::string& kb_id,
                            const std::string& folder);
ScanSettings read_scan_settings(store::AppState& state, const std::string& kb_id);

// What a mount of the folder would take in under the knowledge base's rules. Writes
// nothing. "not_a_directory: <path>" when the path is missing, a file or unreadable. An id
// that names no knowledge base gets the default rules.
Result<ScanPreview> kb_scan_preview(store::AppState& state, const std::string& id,
                                    const std::string& path);

}  // namespace tess::library
