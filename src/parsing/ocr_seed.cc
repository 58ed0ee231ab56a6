#include "parsing/ocr_seed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/fd.h"

namespace tess::parsing {
namespace {

namespace fs = std::filesystem;

std::string os_message(int err) { return std::system_category().message(err); }

// Copies `source` into `temp` and flushes it to the device. The OS message on failure; a
// source that is not a regular file (a FIFO would block the start for good) is refused
// before `temp` is made.
Result<bool> copy_bytes(const fs::path& source, const fs::path& temp) {
  TESS_ASSIGN_OR_RETURN(const Fd in, open_regular_file(source));
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return Error::text(os_message(errno));
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::text(os_message(errno));
    if (n == 0) break;
    Status written = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n)));
    if (!written.ok()) return std::move(written).error();
  }
  if (::fsync(out.get()) != 0 || out.close() != 0) return Error::text(os_message(errno));
  return true;
}

// true when the file was placed; false when a file of that name appeared meanwhile (it is
// kept). The temporary copy is removed in every case.
Result<bool> place_copy(const fs::path& source, const fs::path& destination) {
  const fs::path temp =
      destination.parent_path() / ("." + destination.filename().string() + ".seeding");
  Result<bool> copied = copy_bytes(source, temp);
  if (copied.ok()) {
    // link() takes the final name only when it is free, so nothing is ever overwritten.
    if (::link(temp.c_str(), destination.c_str()) != 0) {
      copied = errno == EEXIST ? Result<bool>(false) : Result<bool>(Error::text(os_message(errno)));
    }
  }
  ::unlink(temp.c_str());
  return copied;
}

}  // namespace

Result<int> seed_ocr_models(platform::Shell& shell, const fs::path& data_root) {
  Result<fs::path> source_dir = shell.resolve_resource_dir("ocr");
  if (!source_dir.ok()) {
    return Error::text("resolve resource dir failed: " + source_dir.error().message());
  }
  const fs::path destination_dir = data_root / "ocr";
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return Error::text("create ocr dir failed: " + ec.message());
  // Owner-only whatever the umask, like the data root that holds it.
  if (::mkdir(destination_dir.c_str(), 0700) != 0) {
    const int err = errno;
    if (err != EEXIST) return Error::text("create ocr dir failed: " + os_message(err));
    if (!fs::is_directory(destination_dir, ec)) {
      return Error::text("create ocr dir failed: " + os_message(ENOTDIR));
    }
  }

  int copied = 0;
  for (const char* name : kSeededOcrFiles) {
    const fs::path source = *source_dir / name;
    const fs::path destination = destination_dir / name;
    if (!fs::exists(fs::status(source, ec))) continue;
    if (fs::exists(fs::symlink_status(destination, ec))) continue;
    Result<bool> placed = place_copy(source, destination);
    if (!placed.ok()) {
      return Error::text(std::string("copy ") + name + " failed: " + placed.error().message());
    }
    if (*placed) ++copied;
  }
  return copied;
}

}  // namespace tess::parsing
