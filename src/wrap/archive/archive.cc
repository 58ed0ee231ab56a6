#include "wrap/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/c_handle.h"
#include "wrap/archive/internal/archive_api.h"

namespace tess::archive {
namespace {

using internal::libarchive;
using internal::load_libarchive;

namespace fs = std::filesystem;

void free_reader(struct archive* reader) { (void)libarchive().read_free(reader); }
void free_writer(struct archive* writer) { (void)libarchive().write_free(writer); }

using Reader = CHandle<struct archive, free_reader>;
using Writer = CHandle<struct archive, free_writer>;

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

std::vector<std::string_view> steps_of(std::string_view path) {
  std::vector<std::string_view> steps;
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    steps.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return steps;
}

// Links followed while resolving one target before it counts as a loop, as the kernel's.
constexpr int kMaxLinkHops = 40;

// Whether a link's target, taken step by step from the link's folder through the tree as
// unpacked so far, stays inside the top folder. Links already on the disk are followed, so a
// chain of links that each look harmless cannot lead out. A step into a name that is not
// there yet is taken as a folder; no ".." may come after it, since an entry unpacked there
// later (a link of its own) would change where that ".." leads.
bool link_stays_inside(const fs::path& dest, std::string_view link_name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  while (!link_name.empty() && link_name.back() == '/') link_name.remove_suffix(1);
  std::vector<std::string> at;  // steps below `dest`; at[0] is the top folder
  for (std::string_view step : steps_of(link_name)) at.emplace_back(step);
  at.pop_back();                  // the link's own name
  if (at.empty()) return false;   // the top folder itself is no link
  std::vector<std::string> todo;  // the steps still to take, the next one last
  for (std::string_view step : steps_of(target)) todo.emplace_back(step);
  std::reverse(todo.begin(), todo.end());
  bool beyond_tree = false;  // a step reached a name that is not unpacked yet
  int hops = 0;
  while (!todo.empty()) {
    const std::string step = std::move(todo.back());
    todo.pop_back();
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (beyond_tree || at.size() <= 1) return false;
      at.pop_back();
      continue;
    }
    at.push_back(step);
    if (beyond_tree) continue;
    fs::path here = dest;
    for (const std::string& s : at) here /= s;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      beyond_tree = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxLinkHops) return false;
    std::error_code ec;
    const std::string next = fs::read_symlink(here, ec).string();
    if (ec || next.empty() || next.front() == '/') return false;
    at.pop_back();  // its target is taken from the link's folder
    std::vector<std::string_view> more = steps_of(next);
    for (auto it = more.rbegin(); it != more.rend(); ++it) todo.emplace_back(*it);
  }
  return true;
}

Status check_entry(archive_entry* entry, const fs::path& dest, std::string_view top,
                   std::string& name) {
  const char* raw = libarchive().entry_pathname(entry);
  if (raw == nullptr) return Error::coded("archive_unsafe", "an entry has no name");
  name = raw;
  if (!plain_relative(name)) return unsafe(name, "is not a plain relative name");
  const std::string_view first = std::string_view(name).substr(0, name.find('/'));
  if (first != top) return unsafe(name, "is outside the folder " + std::string(top));
  if (libarchive().entry_hardlink(entry) != nullptr) return unsafe(name, "is a hard link");
  switch (libarchive().entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return ok_status();
    case AE_IFLNK: {
      const char* target = libarchive().entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(dest, name, target)) {
        return unsafe(name, "is a link that leaves the tree");
      }
      return ok_status();
    }
    default:
      return unsafe(name, "is neither a file, a folder nor a link");
  }
}

// What the disk said, and in words when it is full.
Error write_error(struct archive* writer, std::string_view name) {
  const int err = libarchive().error_number(writer);
  const char* why = libarchive().error_string(writer);
  const std::string detail = why != nullptr ? why : "write failed";
  if (err == ENOSPC || err == EDQUOT) {
    return Error::coded("archive_write", "the disk is full: no room for \"" + std::string(name) +
                                             "\" (" + detail + ")");
  }
  return Error::coded("archive_write", detail);
}

Error past_budget(std::string_view name, uint64_t budget) {
  return Error::coded("archive_too_large", "\"" + std::string(name) +
                                               "\" would unpack the archive past " +
                                               std::to_string(budget) + " bytes");
}

}  // namespace

Status extract_tar_gz(std::string_view bytes, const fs::path& dest_given, std::string_view top,
                      uint64_t budget) {
  // Links in the folder's own path are not the archive's doing; only links below it count.
  std::error_code ec;
  const fs::path dest = fs::canonical(dest_given, ec);
  if (ec) return Error::coded("archive_write", ec.message());
  TESS_TRY(load_libarchive());
  Reader reader(libarchive().read_new());
  Writer writer(libarchive().write_disk_new());
  if (!reader || !writer) return Error::coded("archive_invalid", "out of memory");
  libarchive().read_support_filter_gzip(reader.get());
  libarchive().read_support_format_tar(reader.get());
  // No owner, no set-id bits, no extraction through links that are already there.
  libarchive().write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (libarchive().read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Error::coded("archive_invalid", libarchive().error_string(reader.get()));
  }
  size_t entries = 0;
  uint64_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = libarchive().read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* why = libarchive().error_string(reader.get());
      return Error::coded("archive_invalid", why != nullptr ? why : "unreadable entry");
    }
    std::string name;
    TESS_TRY(check_entry(entry, dest, top, name));
    const la_int64_t declared = libarchive().entry_size(entry);
    if (declared > 0 && static_cast<uint64_t>(declared) > budget - written) {
      return past_budget(name, budget);
    }
    const std::string target = (dest / name).string();
    libarchive().entry_copy_pathname(entry, target.c_str());
    libarchive().entry_set_mode(entry, libarchive().entry_mode(entry) & ~mode_t{07000});
    if (libarchive().write_header(writer.get(), entry) != ARCHIVE_OK) {
      return write_error(writer.get(), name);
    }
    if (declared > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int data_rc;
      while ((data_rc = libarchive().read_data_block(reader.get(), &block, &size, &offset)) ==
             ARCHIVE_OK) {
        // Counted as it goes too: the declared size is the archive's word only.
        if (size > budget - written) return past_budget(name, budget);
        written += size;
        if (libarchive().write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          return write_error(writer.get(), name);
        }
      }
      if (data_rc != ARCHIVE_EOF) {
        return Error::coded("archive_invalid", libarchive().error_string(reader.get()));
      }
    }
    if (libarchive().write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return write_error(writer.get(), name);
    }
    ++entries;
  }
  if (entries == 0) return Error::coded("archive_invalid", "the archive is empty");
  if (libarchive().write_close(writer.get()) != ARCHIVE_OK) return write_error(writer.get(), top);
  return ok_status();
}

}  // namespace tess::archive
