/*
 * Opens ZIP containers and walks their entries for the document readers. The caller decides by
 * callback which entries count and what to do with them, while the walk itself enforces the size
 * limit and the stop request. The first error, its own or a callback's, ends the walk.
 */
#include "parsing/zip_parts.h"

#include "parsing/read_limits.h"

namespace tess::parsing {

Result<zip::Archive> open_container(const std::filesystem::path& path, std::string_view file_prefix,
                                    std::string_view archive_prefix) {
  Result<zip::ArchiveFile> file = zip::ArchiveFile::open(path);
  if (!file.ok()) return Error::text(std::string(file_prefix) + file.error().message());
  Result<zip::Archive> archive = zip::Archive::open(std::move(file).value());
  if (!archive.ok()) return Error::text(std::string(archive_prefix) + archive.error().message());
  return archive;
}

std::string_view entry_file_name(std::string_view entry_name) {
  const size_t slash = entry_name.rfind('/');
  // A folder name such as "word/" gives an empty result.
  return slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1);
}

Error extraction_stopped() {
  return Error::coded("extraction_stopped", "the extraction was stopped before it finished");
}

Status for_each_part(
    const zip::Archive& archive, const std::function<bool(std::string_view name)>& qualifies,
    const std::function<Status(std::string_view name, zip::EntryData data)>& on_part,
    const StopCheck& stop) {
  const uint64_t count = archive.entry_count();
  for (uint64_t i = 0; i < count; ++i) {
    // `stop` is tested first because calling an empty std::function throws.
    if (stop && stop()) return extraction_stopped();
    TESS_ASSIGN_OR_RETURN(zip::Entry entry, archive.open_entry(i));
    TESS_ASSIGN_OR_RETURN(const std::string name, archive.entry_name(i));
    const bool is_folder = !name.empty() && name.back() == '/';
    if (is_folder || !qualifies(name)) continue;
    zip::EntryData data = entry.read_all(kMaxPartBytes);
    // Checked before `on_part` runs, so a callback is not handed a part that went over the limit.
    if (data.over_limit) return Error::text(part_too_large_text(kMaxPartBytes));
    TESS_TRY(on_part(name, std::move(data)));
  }
  return ok_status();
}

}  // namespace tess::parsing
