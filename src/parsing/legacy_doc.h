// Legacy word-processor files (.doc) are read by converting them to DOCX with a converter
// installed on the machine: Word driven from PowerShell where that exists, else the
// office suite's headless converter. Results are cached per user, keyed by the source's
// path, size and modification time, so re-indexing an unchanged file starts no converter.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::parsing {

// Where the converters and the cache live on this machine.
struct ConverterPlatform {
  // PowerShell for the Word attempt; absent where the platform has none (Linux), so that
  // attempt fails to start and the office suite is tried.
  std::optional<std::filesystem::path> powershell;
  // The office suite's converter at its installed absolute paths; the first that exists
  // is used, none means no attempt.
  std::vector<std::filesystem::path> office_suite;
  // The argument vector the office suite is started through so that it has no network
  // access (a private network namespace), e.g. {"/usr/bin/unshare", "-rn"}; empty where
  // this machine cannot make one, and the suite then runs with only its own settings
  // forbidding linked content.
  std::vector<std::string> offline_wrapper;
  // The private cache folder ("tessaloom-docx-cache"), created with mode 0700.
  std::filesystem::path cache_dir;
  std::chrono::milliseconds word_timeout{60'000};
  std::chrono::milliseconds office_timeout{90'000};
};

// This machine's table: no PowerShell, LibreOffice at /usr/bin/soffice or
// /usr/lib/libreoffice/program/soffice, started through "unshare -rn" when a trial run
// of it succeeds (once per process), and the cache under $XDG_CACHE_HOME (when it is an
// absolute path) or ~/.cache. Fails only when no home folder can be found.
Result<ConverterPlatform> default_converter_platform();

// Returns the cached DOCX of the source, converting it first when needed. One conversion
// runs at a time in the process, so no conversion's clean-up removes another's work
// folder. Errors: "legacy_doc_read_failed: ...", the file-system text of a cache folder
// that cannot be created or is not private, "legacy_doc_locked: ...",
// "legacy_doc_no_converter: ..." (none installed), "legacy_doc_conversion_failed: ..."
// (a converter ran and gave no document), "extraction_stopped: ..." once `stop` (asked while
// a converter runs; may be empty) answers true, the converter's processes ended.
Result<std::filesystem::path> convert_legacy_doc(const std::filesystem::path& source,
                                                 const ConverterPlatform& platform,
                                                 const std::function<bool()>& stop = {});
Result<std::filesystem::path> convert_legacy_doc(const std::filesystem::path& source,
                                                 const std::function<bool()>& stop = {});

// The first 32 hex digits of SHA-256 over the path text (UTF-8, invalid bytes as U+FFFD),
// then the modification time in whole seconds and the size, each as u64 little-endian.
std::string conversion_key(const std::filesystem::path& source, uint64_t mtime_seconds,
                           uint64_t size);

// A single-quoted PowerShell literal: every character PowerShell reads as a single quote
// (U+0027, U+2018..U+201B) is doubled.
std::string powershell_literal(std::string_view text);

// The one-line script that has Word open the source read-only and save it as DOCX.
std::string word_conversion_script(const std::filesystem::path& source,
                                   const std::filesystem::path& output);

// Makes `dir` (and missing parents) with mode 0700 and checks that it is a real folder
// owned by this user that no one else may enter; a folder of ours with looser rights is
// tightened. The error is the file-system text, or a sentence naming the folder.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tess::parsing
