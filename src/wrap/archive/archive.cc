#include "wrap/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "base/c_handle.h"

namespace tess::archive {
namespace {

namespace fs = std::filesystem;

using Reader = CHandle<struct archive, archive_read_free>;
using Writer = CHandle<struct archive, archive_write_free>;

Error unsafe(std::string_view name, std::string_view why) {
  return Error::coded("archive_unsafe", "\"" + std::string(name) + "\" " + std::string(why));
}

// Lexically inside: no absolute name, no "." or ".." step, no empty step but a final one.
bool plain_relative(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t pos = 0;
  while (pos < name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    std::string_view step = name.substr(pos, end - pos);
    if (step == "." || step == "..") return false;
    if (step.empty() && end != name.size() - 1 && end != name.size()) return false;
    pos = end + 1;
  }
  return true;
}

// A link target, resolved from the link's folder, must stay inside the top folder.
bool link_stays_inside(std::string_view link_name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;  // steps below `dest` of the folder that holds the link
  for (char c : link_name) depth += c == '/' ? 1 : 0;
  for (size_t pos = 0; pos < target.size();) {
    size_t end = target.find('/', pos);
    if (end == std::string_view::npos) end = target.size();
    std::string_view step = target.substr(pos, end - pos);
    if (step == "..") {
      if (--depth < 1) return false;
    } else if (!step.empty() && step != ".") {
      ++depth;
    }
    pos = end + 1;
  }
  return true;
}

Status check_entry(archive_entry* entry, std::string_view top, std::string& name) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) return Error::coded("archive_unsafe", "an entry has no name");
  name = raw;
  if (!plain_relative(name)) return unsafe(name, "is not a plain relative name");
  const std::string_view first = std::string_view(name).substr(0, name.find('/'));
  if (first != top) return unsafe(name, "is outside the folder " + std::string(top));
  if (archive_entry_hardlink(entry) != nullptr) return unsafe(name, "is a hard link");
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return ok_status();
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(name, target)) {
        return unsafe(name, "is a link that leaves the tree");
      }
      return ok_status();
    }
    default:
      return unsafe(name, "is neither a file, a folder nor a link");
  }
}

}  // namespace

Status extract_tar_gz(std::string_view bytes, const fs::path& dest_given, std::string_view top) {
  // Links in the folder's own path are not the archive's doing; only links below it count.
  std::error_code ec;
  const fs::path dest = fs::canonical(dest_given, ec);
  if (ec) return Error::coded("archive_write", ec.message());
  Reader reader(archive_read_new());
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return Error::coded("archive_invalid", "out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // No owner, no set-id bits, no extraction through links that are already there.
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Error::coded("archive_invalid", archive_error_string(reader.get()));
  }
  size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* why = archive_error_string(reader.get());
      return Error::coded("archive_invalid", why != nullptr ? why : "unreadable entry");
    }
    std::string name;
    TESS_TRY(check_entry(entry, top, name));
    const std::string target = (dest / name).string();
    archive_entry_copy_pathname(entry, target.c_str());
    archive_entry_set_mode(entry, archive_entry_mode(entry) & ~mode_t{07000});
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return Error::coded("archive_write", archive_error_string(writer.get()));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int data_rc;
      while ((data_rc = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
             ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return Error::coded("archive_write", archive_error_string(writer.get()));
        }
      }
      if (data_rc != ARCHIVE_EOF) {
        return Error::coded("archive_invalid", archive_error_string(reader.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return Error::coded("archive_write", archive_error_string(writer.get()));
    }
    ++entries;
  }
  if (entries == 0) return Error::coded("archive_invalid", "the archive is empty");
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return Error::coded("archive_write", archive_error_string(writer.get()));
  }
  return ok_status();
}

}  // namespace tess::archive
