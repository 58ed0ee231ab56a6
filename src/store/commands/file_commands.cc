#include "store/commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/fd.h"
#include "base/ids.h"
#include "base/utf8.h"
#include "store/app_state.h"
#include "store/commands/protected_files.h"
#include "store/own_files.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;

std::string os_message(int err) { return std::strerror(err); }

// The final component when it names a file: not empty (a trailing "/"), ".", ".." or the
// root.
bool names_a_file(const fs::path& path) {
  const fs::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

Status write_temp_and_rename(const fs::path& tmp, const fs::path& target,
                             std::string_view content) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Error::text(os_message(errno));
  TESS_TRY(write_all(fd.get(), content));
  if (::fsync(fd.get()) != 0) return Error::text(os_message(errno));
  if (fd.close() != 0) return Error::text(os_message(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return Error::text(os_message(errno));
  return ok_status();
}

}  // namespace

std::vector<uint64_t> files_sizes(std::vector<std::string> paths) {
  std::vector<uint64_t> sizes;
  sizes.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat st {};
    sizes.push_back(::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  }
  return sizes;
}

Result<std::string> file_read_text(const AppState& state, std::string path) {
  TESS_TRY(check_not_protected(path));
  TESS_ASSIGN_OR_RETURN(const Fd fd, open_regular_file(path));
  // By identity, after opening: a hard link to the vault has a harmless name, and a name
  // swapped after the check above opens another file than it named.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::text(os_message(errno));
  if (std::optional<std::string> own = same_as_protected_file(state.data_dir, st)) {
    return own_file_error(*own);
  }
  TESS_ASSIGN_OR_RETURN(std::string text,
                        read_all(fd.get(), kMaxReadTextBytes,
                                 Error::coded("file_too_large", path + " is larger than 64 MiB")));
  if (!is_valid_utf8(text)) return Error::text("stream did not contain valid UTF-8");
  return text;
}

Status save_file(const AppState& state, std::string path_text, std::string content) {
  const fs::path path(path_text);
  if (!names_a_file(path)) return Error::text("invalid_path: 目标路径缺少文件名");
  TESS_TRY(check_not_protected(path));
  // A marker, a temporary copy or a backup of the program's own written into the data root
  // would be taken for the program's own at the next start.
  if (std::optional<std::string> own = own_part(state.data_dir, path)) return own_file_error(*own);

  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error::coded("create_dir_failed", ec.message());

  const fs::path tmp =
      folder / ("." + path.filename().string() + "." + random_uuid_simple() + ".tmp");
  Status written = write_temp_and_rename(tmp, path, content);
  if (!written.ok()) {
    ::unlink(tmp.c_str());
    return Error::coded("write_failed", written.error().message());
  }
  return ok_status();
}

}  // namespace tess::store
