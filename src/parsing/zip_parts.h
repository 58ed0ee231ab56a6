// The archive walk that the presentation, workbook and book readers share: open a ZIP
// container in two steps (file, then archive) and visit its entries in central-directory
// order, reading the qualifying ones whole under the part size limit.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wrap/zip/zip.h"

namespace tess::parsing {

// Opens the container; a file error is `file_prefix` + the OS text, an archive error
// `archive_prefix` + libzip's text ("cannot open docx: ", "invalid docx: ", ...).
Result<zip::Archive> open_container(const std::filesystem::path& path, std::string_view file_prefix,
                                    std::string_view archive_prefix);

// The part of an entry name after its last "/".
std::string_view entry_file_name(std::string_view entry_name);

// Asked between parts (and by the readers between rows): true when the caller no longer
// wants the text, e.g. its index run was cancelled. Empty: never.
using StopCheck = std::function<bool()>;

// "extraction_stopped: ...", the error of an extraction given up on a StopCheck.
Error extraction_stopped();

// Visits every entry by index; before each one `stop` is asked, and a true answer ends the
// walk with extraction_stopped(). Each entry is opened first: an entry the archive reader
// refuses fails the whole walk with its text alone. For a file entry whose name passes
// `qualifies`, the entry is read whole and `on_part` receives the name and the read. An
// entry past the part limit fails the walk with the part_too_large text; other read
// errors are left to `on_part`, which sees them in the data.
Status for_each_part(
    const zip::Archive& archive, const std::function<bool(std::string_view name)>& qualifies,
    const std::function<Status(std::string_view name, zip::EntryData data)>& on_part,
    const StopCheck& stop = {});

}  // namespace tess::parsing
