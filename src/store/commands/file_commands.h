// Plain file access for the interface: sizes of files, the text of one file, and writing a
// text file so that the target is either replaced whole or left untouched. Paths are the
// interface's texts, relative ones taken from the working directory. The vault and the
// database files are refused (protected_files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/app_state_fwd.h"

namespace tess::store {

// The most file_read_text reads; a larger file is refused rather than loaded whole.
inline constexpr uint64_t kMaxReadTextBytes = 64ull * 1024 * 1024;

// One length per path, in order: the metadata length, 0 when the metadata cannot be read.
// Never fails.
std::vector<uint64_t> files_sizes(std::vector<std::string> paths);

// The whole file as UTF-8 text. Errors: the operating system's message,
// "stream did not contain valid UTF-8", "file_too_large: ..." above kMaxReadTextBytes,
// "file_protected: ..." for the vault and database files, also through a hard or symbolic
// link (compared by device and inode after opening).
Result<std::string> file_read_text(const AppState& state, std::string path);

// Writes `content` to a temporary file beside the target (".{name}.{32 hex}.tmp"), flushes
// it to the device and renames it onto the target. Errors: "invalid_path: 目标路径缺少文件名"
// when the path names no file (checked before any folder is made), "file_protected: ..."
// for the vault and database files and for any name the program owns inside the data root,
// "create_dir_failed: {}" and "write_failed: {}" with the operating system's message; on a
// failure the target keeps its previous content and the temporary file is removed.
Status save_file(const AppState& state, std::string path, std::string content);

}  // namespace tess::store
