/*
 * Walks a folder and counts what indexing it would take in, without opening the files' contents
 * here. The walk's two callbacks fill the counters and two tallies, one by rule and one by
 * extension; after the walk the tallies are sorted and cut to short lists. Each reported file is
 * counted as ignored, indexable or unsupported, so these three add up to the total.
 */
#include "library/core/scan_preview.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "library/core/folder_walk.h"
#include "library/core/ignore_rules.h"
#include "parsing/core/doc_kinds.h"
#include "wrap/icu/icu.h"

namespace tess::library {
namespace {

constexpr size_t kMaxIgnoredSamples = 5;
constexpr size_t kMaxUnsupportedExts = 8;

using Tally = std::unordered_map<std::string, int64_t>;

// Highest count first. Entries with equal counts stay in the map's iteration order, which is
// unspecified, so callers must not rely on the order of ties.
std::vector<std::pair<std::string, int64_t>> most_first(Tally tally) {
  std::vector<std::pair<std::string, int64_t>> pairs(std::make_move_iterator(tally.begin()),
                                                     std::make_move_iterator(tally.end()));
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return pairs;
}

std::string extension_label(const std::filesystem::path& file) {
  const std::string ext = parsing::raw_extension(file);
  if (ext.empty()) return "(no extension)";
  return "." + icu::to_lower(ext);
}

}  // namespace

ScanPreview scan_kb_folder(const std::filesystem::path& folder, std::string_view rule_list,
                           bool ocr_on) {
  const std::vector<IgnoreRule> rules = parse_ignore_rules(rule_list);
  ScanPreview preview;
  Tally rule_tally;
  Tally ext_tally;

  WalkSteps steps;
  // A skipped folder adds one to its rule, however many files it holds; those files are never seen
  // and so appear in no counter.
  steps.skipped_folder = [&](const std::filesystem::path&, const std::string& rule) {
    ++rule_tally[rule];
  };
  steps.file = [&](const std::filesystem::path& file) {
    ++preview.total_files;
    // The walk has tested folder names only, so file rules such as "*.log" apply here. The whole
    // path is tested: a scanned folder lying under "dist" has all its files ignored by a "dist"
    // rule.
    if (std::optional<std::string> rule = matching_rule_for_path(rules, file)) {
      ++preview.ignored;
      ++rule_tally[*rule];
    } else if (parsing::is_supported_ext(file)) {
      ++preview.indexable;
      if (is_image_path(file)) ++preview.images;
    } else {
      ++preview.unsupported;
      ++ext_tally[extension_label(file)];
    }
  };
  walk_folder(folder, rules, steps);

  preview.will_index = preview.indexable;
  // Images stay in will_index as well: with 10 indexable files, 3 of them images, and OCR off,
  // will_index is 10 and ocr_blocked is 3.
  preview.ocr_blocked = ocr_on ? 0 : preview.images;
  for (auto& [text, count] : most_first(std::move(rule_tally))) {
    // Tested before adding, so the list stops at the limit and holds the rules with the highest
    // counts.
    if (preview.ignored_samples.size() == kMaxIgnoredSamples) break;
    preview.ignored_samples.push_back(std::move(text));
  }
  for (auto& [ext, count] : most_first(std::move(ext_tally))) {
    if (preview.unsupported_exts.size() == kMaxUnsupportedExts) break;
    preview.unsupported_exts.push_back(ExtCount{std::move(ext), count});
  }
  // A path may hold bytes that are not valid UTF-8; they are replaced in the reported root, after
  // the walk has used the real path.
  preview.root = utf8_lossy_per_byte(folder.native());
  return preview;
}

}  // namespace tess::library
