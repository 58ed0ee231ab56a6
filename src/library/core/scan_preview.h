// The scan preview of a folder: what a mount of it would take in under a rule list, and
// what it would leave out and why (the rules that ignored the most, the most frequent
// unsupported extensions). Reads the tree only; no lock, no database.
#pragma once

#include <filesystem>
#include <string_view>

#include "records/records.h"

namespace tess::library {

// Walks the folder once. Files inside skipped folders are not visited and not counted; a
// skipped folder adds one to its rule's tally. At most 5 rule texts and 8 extensions are
// reported, most first; among equal counts the order is not defined.
ScanPreview scan_kb_folder(const std::filesystem::path& folder, std::string_view rule_list,
                           bool ocr_on);

}  // namespace tess::library
