/*
 * Reads ZIP archives through libzip's dynamically loaded functions. ArchiveFile opens the path and
 * owns a stdio stream, Archive::open hands that stream to libzip, and the archive then lists,
 * finds and opens entries. Ownership moves one step at a time, and each failure path has to
 * release just what has not been handed on yet. Archive::open loads the library first; the other
 * methods and the deleters rely on that, since they use the function table without checking it.
 */
#include "wrap/zip/zip.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/fd.h"
#include "base/utf8.h"
#include "wrap/zip/internal/zip_api.h"

namespace tess::zip {

using internal::libzip;
using internal::load_libzip;

namespace internal {

// The opaque handle types stand for libzip's own structs, so callers never see zip.h.
struct ArchiveHandle {};
struct EntryHandle {};

// Discard closes the archive without writing anything back, which suits one opened read-only.
void ArchiveDeleter::operator()(ArchiveHandle* a) const noexcept {
  if (a != nullptr) libzip().discard(reinterpret_cast<zip_t*>(a));
}
void EntryDeleter::operator()(EntryHandle* e) const noexcept {
  if (e != nullptr) libzip().fclose(reinterpret_cast<zip_file_t*>(e));
}

}  // namespace internal

namespace {

zip_t* raw(const std::unique_ptr<internal::ArchiveHandle, internal::ArchiveDeleter>& h) {
  return reinterpret_cast<zip_t*>(h.get());
}

// Unicode values for the bytes 0x80 to 0xFF, indexed by the byte minus 0x80: byte 0x82 is at index
// 2, 0x00E9, which is é. Lower bytes are passed through by decode_cp437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Made unsigned first, because a plain char may be signed and a high byte would then be
    // negative and pass the test below.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
      continue;
    }
    append_utf8(out, kCp437High[b - 0x80]);
  }
  return out;
}

Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path) {
  TESS_ASSIGN_OR_RETURN(Fd fd, open_regular_file(path));
  FILE* f = ::fdopen(fd.get(), "rb");
  // On this path fd still owns the descriptor and closes it.
  if (f == nullptr) return Error::text(std::strerror(errno));
  (void)fd.release();  // the stream owns it now
  return ArchiveFile(f);
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    // Closes the stream held so far before taking the other one, which is left null so that its
    // destructor does nothing.
    if (stream_ != nullptr) std::fclose(static_cast<FILE*>(stream_));
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

ArchiveFile::~ArchiveFile() {
  if (stream_ != nullptr) std::fclose(static_cast<FILE*>(stream_));
}

Result<Archive> Archive::open(ArchiveFile file) {
  TESS_TRY(load_libzip());
  zip_error_t error;
  libzip().error_init(&error);
  // The source takes the FILE* over and closes it when it is freed.
  zip_source_t* source =
      libzip().source_filep_create(static_cast<FILE*>(file.stream_), 0, -1, &error);
  // Without a source the stream still belongs to file, whose destructor closes it. The text is
  // copied before error_fini, which may free it.
  if (source == nullptr) {
    std::string text = libzip().error_strerror(&error);
    libzip().error_fini(&error);
    return Error::text(std::move(text));
  }
  // The source owns the stream from here on; left set, file's destructor would close it a second
  // time.
  file.stream_ = nullptr;
  zip_t* archive = libzip().open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    std::string text = libzip().error_strerror(&error);
    libzip().error_fini(&error);
    // A failed open leaves the source with the caller, and freeing it also closes the stream.
    // After a success the archive owns the source, so it is not freed there.
    libzip().source_free(source);
    return Error::text(std::move(text));
  }
  libzip().error_fini(&error);
  return Archive(reinterpret_cast<internal::ArchiveHandle*>(archive));
}

uint64_t Archive::entry_count() const {
  const zip_int64_t n = libzip().get_num_entries(raw(handle_), 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Result<std::string> Archive::entry_name(uint64_t index) const {
  // The raw flag gives the bytes as stored, without libzip's own guess at the encoding, so the
  // choice between UTF-8 and code page 437 is made here alone.
  const char* name = libzip().get_name(raw(handle_), index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return Error::text(libzip().strerror(raw(handle_)));
  const std::string_view bytes(name);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_cp437(bytes);
}

std::optional<uint64_t> Archive::find(std::string_view name) const {
  const std::string key(name);
  // Compares stored bytes, so a name that entry_name had to decode is not found by its decoded
  // form: a stored 0x82 is shown as é, which is two bytes in UTF-8. The copy in key supplies the
  // terminating zero that a string_view may lack.
  const zip_int64_t index = libzip().name_locate(raw(handle_), key.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<uint64_t>(index);
}

Result<Entry> Archive::open_entry(uint64_t index) const {
  zip_file_t* file = libzip().fopen_index(raw(handle_), index, 0);
  if (file == nullptr) return Error::text(libzip().strerror(raw(handle_)));
  return Entry(reinterpret_cast<internal::EntryHandle*>(file));
}

// Reads from the entry's current position, so a second call goes on where the first one stopped.
EntryData Entry::read_all(uint64_t max_bytes) {
  auto* file = reinterpret_cast<zip_file_t*>(handle_.get());
  EntryData data;
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = libzip().fread(file, buffer, sizeof buffer);
    if (n < 0) {
      data.error = libzip().file_strerror(file);
      break;
    }
    if (n == 0) break;
    // Tested before appending, so bytes never grows past max_bytes. With a limit of 100000, chunks
    // of 65536 and 34464 bytes fit exactly; one byte more sets over_limit. The chunk that crosses
    // the limit is dropped whole, so bytes may end well short of it.
    if (data.bytes.size() + static_cast<uint64_t>(n) > max_bytes) {
      data.over_limit = true;
      break;
    }
    data.bytes.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace tess::zip
