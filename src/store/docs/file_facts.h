// What a document row records of its file: the fingerprint that tells an index run whether
// the file changed ("<size>:<last-write ns since 1970>"), its size and its display name.
// Symbolic links are followed, as opening the file would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tess::store {

// "10:2500000000" for a 10-byte file last written 2.5 s after the epoch; a time before
// 1970 counts as 0; the empty text when the metadata cannot be read.
std::string file_fingerprint(const std::filesystem::path& path);

// The length in bytes, 0 when the metadata cannot be read.
int64_t file_size_or_zero(const std::filesystem::path& path);

// The length a fingerprint of file_fingerprint records, so that code holding one need not ask
// the file system again; 0 for the empty fingerprint, as file_size_or_zero gives when the
// metadata cannot be read.
int64_t fingerprint_size(std::string_view fingerprint);

// The final component when it is valid UTF-8, else "untitled".
std::string doc_name_of(const std::filesystem::path& path);

}  // namespace tess::store
