// Read-only ZIP archives over libzip: entries by central-directory index, raw entry names
// decoded as UTF-8 or, failing that, code page 437, and whole-entry reads with a size cap
// so that a small hostile archive cannot decompress into all of memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::zip {

namespace internal {
struct ArchiveHandle;
struct EntryHandle;
struct ArchiveDeleter {
  void operator()(ArchiveHandle* a) const noexcept;
};
struct EntryDeleter {
  void operator()(EntryHandle* e) const noexcept;
};
}  // namespace internal

// An opened file, before anything of it is read as an archive. The error of `open` is the
// operating system's text (for example "No such file or directory").
class ArchiveFile {
 public:
  static Result<ArchiveFile> open(const std::filesystem::path& path);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ~ArchiveFile();

 private:
  friend class Archive;
  explicit ArchiveFile(void* stream) : stream_(stream) {}
  void* stream_ = nullptr;  // FILE*, owned
};

// What one whole-entry read gave: the bytes read, and how it ended.
struct EntryData {
  std::string bytes;                 // everything read before the end or the failure
  std::optional<std::string> error;  // libzip's message when decompression failed
  bool over_limit = false;           // stopped because more than the limit came out

  bool ok() const { return !error && !over_limit; }
};

// One opened entry; reading decompresses it.
class Entry {
 public:
  // Reads the rest of the entry, stopping as soon as more than `max_bytes` would come out.
  EntryData read_all(uint64_t max_bytes);

 private:
  friend class Archive;
  explicit Entry(internal::EntryHandle* e) : handle_(e) {}
  std::unique_ptr<internal::EntryHandle, internal::EntryDeleter> handle_;
};

class Archive {
 public:
  // Reads the central directory. The error is libzip's text ("Not a zip archive", ...), or
  // "zip_unavailable: libzip.so.4 could not be loaded: ..." on a system without libzip.
  static Result<Archive> open(ArchiveFile file);

  uint64_t entry_count() const;
  // The entry's name: its raw bytes when they are valid UTF-8, else decoded as CP437.
  Result<std::string> entry_name(uint64_t index) const;
  // The index of the entry whose raw name is exactly `name`.
  std::optional<uint64_t> find(std::string_view name) const;
  // Opens the entry for reading; the error is libzip's text (for example for an
  // encrypted entry or an unsupported compression method).
  Result<Entry> open_entry(uint64_t index) const;

 private:
  explicit Archive(internal::ArchiveHandle* a) : handle_(a) {}
  std::unique_ptr<internal::ArchiveHandle, internal::ArchiveDeleter> handle_;
};

// Decodes code page 437 bytes (the ZIP format's legacy name encoding) to UTF-8.
std::string decode_cp437(std::string_view bytes);

}  // namespace tess::zip
