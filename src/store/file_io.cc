#include "store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "base/fd.h"
#include "base/ids.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Error errno_error(int err) { return Error::text(errno_text(err)); }

// The folder entry of a rename or link is durable only once the folder itself is flushed.
void sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Writes the temporary file beside `target` and returns its path.
Result<fs::path> write_temporary(const fs::path& target, std::string_view bytes) {
  const fs::path tmp = target.parent_path() /
                       ("." + target.filename().string() + "." + random_uuid_simple() + ".tmp");
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return errno_error(errno);
  Status status = write_all(fd.get(), bytes);
  if (status.ok() && ::fsync(fd.get()) != 0) status = errno_error(errno);
  if (status.ok() && fd.close() != 0) status = errno_error(errno);
  if (!status.ok()) {
    ::unlink(tmp.c_str());
    return std::move(status).error();
  }
  return tmp;
}

}  // namespace

Status write_file_replacing(const fs::path& target, std::string_view bytes) {
  TESS_ASSIGN_OR_RETURN(const fs::path tmp, write_temporary(target, bytes));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return errno_error(err);
  }
  sync_dir(target.parent_path());
  return ok_status();
}

Result<bool> write_file_exclusive(const fs::path& target, std::string_view bytes) {
  TESS_ASSIGN_OR_RETURN(const fs::path tmp, write_temporary(target, bytes));
  // A hard link publishes the finished file under the target's name and fails when that
  // name exists; file systems without hard links get the no-replace rename instead.
  int rc = ::link(tmp.c_str(), target.c_str());
  int err = rc == 0 ? 0 : errno;
  if (rc == 0) {
    ::unlink(tmp.c_str());
  } else if (err != EEXIST) {
    rc = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    err = rc == 0 ? 0 : errno;
  }
  if (rc != 0) {
    ::unlink(tmp.c_str());
    if (err == EEXIST) return false;
    return errno_error(err);
  }
  sync_dir(target.parent_path());
  return true;
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    sync_dir(to.parent_path());
    return true;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // No no-replace rename on this file system: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      sync_dir(to.parent_path());
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) return false;
  return errno_error(err);
}

Result<std::string> read_whole_file(const fs::path& path) {
  TESS_ASSIGN_OR_RETURN(const Fd fd, open_regular_file(path));
  return read_all(fd.get(), std::numeric_limits<uint64_t>::max(), errno_error(EFBIG));
}

Status create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  const bool created = fs::create_directories(dir, ec);
  if (ec) return Error::text(ec.message());
  if (created) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Error::text(ec.message());
  }
  return ok_status();
}

Status restrict_to_owner(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno_error(errno);
  if ((st.st_mode & 077) == 0) return ok_status();
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return errno_error(errno);
  return ok_status();
}

}  // namespace tess::store
