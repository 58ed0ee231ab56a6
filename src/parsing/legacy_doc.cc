/*
 * Maps a .doc to a cache file named by a hash of its path, modification time and size, and hands
 * that file back when it already has content. Otherwise, holding one process-wide lock, it sweeps
 * old work folders, makes a new one, and tries Word through PowerShell and then the office suite.
 * Both attempts have the converter write inside the work folder and then rename the result onto
 * the cache name. Their Attempt values decide whether the call returns the file, goes on to the
 * next converter, or ends with an error. The cache folder is checked for ownership and mode before
 * anything is created in it.
 */
#include "parsing/legacy_doc.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/ids.h"
#include "parsing/converter_process.h"
#include "parsing/text_decoding.h"
#include "parsing/zip_parts.h"
#include "wrap/crypto/crypto.h"

namespace tess::parsing {
namespace {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::strerror(err); }

// Fixed width and byte order keep the key independent of the machine: 1234 is 0x04D2, so it is
// appended as D2 04 followed by six zero bytes.
void append_u64_le(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Path text as the key and the script use it: UTF-8, anything undecodable as U+FFFD.
std::string path_text(const fs::path& p) { return decode_utf8(p.native()); }

// A missing path, a folder and a zero-byte file all give false, so an empty cache file is treated
// as absent and converted again.
bool nonempty_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The error_code overload reports file-system failures without throwing, which matters because a
// destructor calls this. A path that does not exist is not an error.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Removes the work folder when the conversion ends, whatever it returns.
class WorkFolder {
 public:
  // Only takes over the name; the caller creates the folder afterwards. Copying is deleted because
  // the first copy to be destroyed would remove the folder under the other.
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  ~WorkFolder() { remove_quietly(path_); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file URL of an absolute path. Bytes outside the unreserved set are percent-encoded
// so a folder name with blanks or '#' still names that folder.
std::string file_url(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : absolute.native()) {
    // Without the unsigned cast, a byte such as 0xE2 could be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

// rename replaces an existing target in one step, so a reader sees the old file or the new one. It
// needs both paths on one file system, which holds because work folders are made inside the cache
// folder.
bool rename_over(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// kNotInstalled means no converter was found to start, while kFailed covers a failed preparation,
// a failed run and an unusable output. After either of them the next converter may be tried;
// kStopped ends the whole conversion.
enum class Attempt { kNotInstalled, kFailed, kStopped, kConverted };

// Any end other than a stop or a success, such as a time-out, becomes kFailed.
Attempt attempt_of(ConverterEnd end) {
  if (end == ConverterEnd::kStopped) return Attempt::kStopped;
  return end == ConverterEnd::kSucceeded ? Attempt::kConverted : Attempt::kFailed;
}

// Word is told the exact output path, so the name in the work folder is fixed and does not depend
// on the source's name.
Attempt try_word(const fs::path& source, const fs::path& work, const fs::path& cache_file,
                 const ConverterPlatform& platform, const std::function<bool()>& stop) {
  if (!platform.powershell) return Attempt::kNotInstalled;
  const fs::path output = work / "word.docx";
  const ConverterCommand command{*platform.powershell,
                                 {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                  "-Command", word_conversion_script(source, output)}};
  const Attempt ran = attempt_of(run_converter(command, platform.word_timeout, stop));
  if (ran != Attempt::kConverted) return ran;
  // The size is checked before the rename, so an empty document from Word does not take the cache
  // name.
  return nonempty_file(output) && rename_over(output, cache_file) ? Attempt::kConverted
                                                                  : Attempt::kFailed;
}

// The suite is given only a folder and names its output after the source: "a.b.doc" has the stem
// "a.b" and is looked for as "a.b.docx".
std::string output_stem(const fs::path& source) {
  const std::string stem = source.stem().native();
  if (stem.empty() || decode_utf8(stem) != stem) return "document";
  return stem;
}

// The settings of the suite's fresh profile: a document may not load anything it links
// to (images, style sheets, linked sections), run macros, or look for updates.
constexpr std::string_view kOfflineProfileSettings = R"xcu(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Jobs/Jobs/org.openoffice.Office.Jobs:Job['UpdateCheck']/Arguments"><prop oor:name="AutoCheckEnabled" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)xcu";

// Has to finish before the suite starts, since the suite reads user/registrymodifications.xcu of
// its profile at start-up.
bool write_offline_profile(const fs::path& profile) {
  std::error_code ec;
  fs::create_directories(profile / "user", ec);
  if (ec) return false;
  std::ofstream out(profile / "user" / "registrymodifications.xcu", std::ios::binary);
  out << kOfflineProfileSettings;
  // The explicit flush brings a write error into the stream state while it can still be returned;
  // the destructor would drop it. A file that could not be opened also ends here as false.
  return static_cast<bool>(out.flush());
}

Attempt try_office_suite(const fs::path& source, const fs::path& work, const fs::path& cache_file,
                         const ConverterPlatform& platform, const std::function<bool()>& stop) {
  std::optional<fs::path> program;
  for (const fs::path& candidate : platform.office_suite) {
    // With an error_code, a candidate that cannot be examined counts as not there instead of
    // throwing.
    std::error_code ec;
    if (fs::exists(candidate, ec)) {
      program = candidate;
      break;
    }
  }
  if (!program) return Attempt::kNotInstalled;
  // An absolute source path can never be read as one of the converter's options.
  std::error_code ec;
  const fs::path absolute_source = fs::absolute(source, ec);
  // Without its settings file the suite is not started at all, because on a machine with no
  // offline wrapper those settings are what forbids linked content.
  if (ec || !write_offline_profile(work / "profile")) return Attempt::kFailed;
  // The separate UserInstallation also keeps this run apart from a suite the user has open, as
  // instances sharing a profile pass their work to the one already running.
  std::vector<std::string> args = {"--headless",
                                   "--norestore",
                                   "--nolockcheck",
                                   "--nodefault",
                                   "--nofirststartwizard",
                                   "-env:UserInstallation=" + file_url(work / "profile"),
                                   "--convert-to",
                                   "docx",
                                   "--outdir",
                                   work.string(),
                                   absolute_source.string()};
  ConverterCommand command{*program, std::move(args)};
  if (!platform.offline_wrapper.empty()) {
    // The wrapper's first element becomes the program and the rest go ahead of the suite:
    // {"/usr/bin/unshare", "-rn"} runs unshare with -rn, soffice, --headless and so on.
    std::vector<std::string> wrapped(platform.offline_wrapper.begin() + 1,
                                     platform.offline_wrapper.end());
    wrapped.push_back(program->string());
    wrapped.insert(wrapped.end(), command.args.begin(), command.args.end());
    command = ConverterCommand{platform.offline_wrapper.front(), std::move(wrapped)};
  }
  const Attempt ran = attempt_of(run_converter(command, platform.office_timeout, stop));
  if (ran != Attempt::kConverted) return ran;
  const fs::path output = work / (output_stem(source) + ".docx");
  // A successful exit is not proof of a document: if the suite wrote nothing under the expected
  // name, the rename fails and so does the attempt.
  return rename_over(output, cache_file) && nonempty_file(cache_file) ? Attempt::kConverted
                                                                      : Attempt::kFailed;
}

// Whether this machine lets an unprivileged process make a private network namespace
// (kernels or containers may forbid it), tried once per process.
bool offline_wrapper_works(const std::vector<std::string>& wrapper) {
  // The wrapper must have at least one element. Running /bin/true through it succeeds only if the
  // wrapper itself could do its part, and the limit of ten seconds bounds the trial.
  std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
  args.push_back("/bin/true");
  return run_converter_command({wrapper.front(), std::move(args)}, std::chrono::seconds(10));
}

Error no_converter_error(const fs::path& source, bool converter_failed) {
  // Opens for writing without O_CREAT or O_TRUNC, so the source is left unchanged. A permission
  // error is answered before converter_failed is looked at, so it wins even when a suite ran and
  // failed.
  const int fd = ::open(source.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno == EACCES || errno == EPERM) {
    return Error::coded("legacy_doc_locked",
                        "the .doc file is open in another program (for example Word); close it "
                        "and retry the conversion");
  }
  if (converter_failed) {
    return Error::coded("legacy_doc_conversion_failed",
                        "the office suite could not convert the .doc file; open it and save it "
                        "as .docx");
  }
  return Error::coded("legacy_doc_no_converter",
                      ".doc needs Word, WPS or LibreOffice installed for conversion, or save the "
                      "file as .docx");
}

// HOME counts only when absolute; otherwise the password entry of the effective user is used,
// under the same condition.
std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return fs::path(home);
  // Holds the strings that pw points to, so the folder is copied into a path before returning. An
  // entry too large for it makes the lookup fail and gives nullopt.
  std::array<char, 4096> buffer{};
  passwd pw{};
  passwd* found = nullptr;
  // A return of 0 with found still null means the user has no entry.
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

// Changing the order, the widths or the path decoding changes every key, and existing cache files
// would no longer be found.
std::string conversion_key(const fs::path& source, uint64_t mtime_seconds, uint64_t size) {
  std::string bytes = path_text(source);
  append_u64_le(bytes, mtime_seconds);
  append_u64_le(bytes, size);
  return crypto::sha256_hex(crypto::as_bytes(bytes)).substr(0, 32);
}

std::string powershell_literal(std::string_view text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
        static_cast<unsigned char>(rest[2]) >= 0x98 &&
        static_cast<unsigned char>(rest[2]) <= 0x9B) {
      // The quote is doubled as a whole three-byte character. Adding 2 here and 1 in the loop
      // header moves past all three bytes.
      out.append(rest.substr(0, 3));
      out.append(rest.substr(0, 3));
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  out.push_back('\'');
  return out;
}

// 'Stop' turns ordinary PowerShell errors into ones that catch sees. $word starts as null so the
// handler knows whether there is a Word to quit, and the inner try lets exit 1 be reached even if
// quitting fails.
std::string word_conversion_script(const fs::path& source, const fs::path& output) {
  return "$ErrorActionPreference = 'Stop'; $word = $null; try { $word = New-Object -ComObject "
         "Word.Application; $word.Visible = $false; $word.DisplayAlerts = 0; $doc = "
         "$word.Documents.Open(" +
         powershell_literal(path_text(source)) + ", $false, $true); $doc.SaveAs([ref] " +
         powershell_literal(path_text(output)) +
         ", [ref] 16); $doc.Close(0); $word.Quit(); exit 0 } catch { if ($word -ne $null) { try "
         "{ $word.Quit() } catch {} }; exit 1 }";
}

Status ensure_private_dir(const fs::path& dir) {
  // Missing parents are made private too: they are ours, under our own cache folder.
  fs::path partial;
  // Builds the path one part at a time: "/a/b" tries "/", "/a" and "/a/b". EEXIST is accepted for
  // each, and what really stands at the last one is checked below.
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return Error::text(os_error(errno));
  }
  struct stat st {};
  // lstat does not follow a link in the last component, so a symbolic link fails the folder test
  // even when it points to a folder of this user.
  if (::lstat(dir.c_str(), &st) != 0) return Error::text(os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return Error::text("the conversion cache " + dir.string() +
                       " is not a folder of this user; remove it and retry");
  }
  // 0077 selects the group and other bits: 0755 leaves 0055 and is tightened, while 0700 leaves 0
  // and needs no chmod.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return Error::text(os_error(errno));
  }
  return ok_status();
}

Result<ConverterPlatform> default_converter_platform() {
  ConverterPlatform platform;
  platform.office_suite = {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"};
  // A local static is initialised once, even with several threads calling, so the first call pays
  // for the trial run. The vector tried here must stay the same as the one stored below.
  static const bool kOffline = offline_wrapper_works({"/usr/bin/unshare", "-rn"});
  if (kOffline) platform.offline_wrapper = {"/usr/bin/unshare", "-rn"};
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (std::optional<fs::path> home = home_dir()) {
    base = *home / ".cache";
  } else {
    return Error::text("no home folder for the conversion cache");
  }
  platform.cache_dir = base / "tessaloom-docx-cache";
  return platform;
}

Result<fs::path> convert_legacy_doc(const fs::path& source, const std::function<bool()>& stop) {
  TESS_ASSIGN_OR_RETURN(const ConverterPlatform platform, default_converter_platform());
  return convert_legacy_doc(source, platform, stop);
}

Result<fs::path> convert_legacy_doc(const fs::path& source, const ConverterPlatform& platform,
                                    const std::function<bool()>& stop) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    return Error::coded("legacy_doc_read_failed", os_error(errno));
  }
  // A time before 1970 is negative and would wrap to a huge unsigned number, so it is taken as 0.
  const uint64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
  const std::string key = conversion_key(source, mtime, static_cast<uint64_t>(st.st_size));
  const fs::path& cache_dir = platform.cache_dir;
  TESS_TRY(ensure_private_dir(cache_dir));
  const fs::path cache_file = cache_dir / (key + ".docx");
  // Checked before the lock, so a cached file is returned without waiting for a conversion in
  // progress.
  if (nonempty_file(cache_file)) return cache_file;

  // One conversion at a time: the clean-up below removes every work folder, which must
  // never be one that a conversion still running is using.
  static std::mutex conversion_mutex;
  const std::lock_guard<std::mutex> lock(conversion_mutex);

  remove_quietly(cache_dir / "lo-profile");
  {
    std::error_code ec;
    for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().native().starts_with(".work-")) remove_quietly(it->path());
    }
  }
  // Another thread may have converted the same source while this one waited for the lock.
  if (nonempty_file(cache_file)) return cache_file;

  // Declared after the lock and so destroyed before it: the folder is gone by the time the next
  // conversion may start.
  const WorkFolder work(cache_dir / (".work-" + random_uuid()));
  if (::mkdir(work.path().c_str(), 0700) != 0) return Error::text(os_error(errno));

  const Attempt word = try_word(source, work.path(), cache_file, platform, stop);
  if (word == Attempt::kConverted) return cache_file;
  // A stop returns here, so the office suite is not started after the caller has asked to end.
  if (word == Attempt::kStopped) return extraction_stopped();
  const Attempt office = try_office_suite(source, work.path(), cache_file, platform, stop);
  if (office == Attempt::kConverted) return cache_file;
  if (office == Attempt::kStopped) return extraction_stopped();
  return no_converter_error(source, office == Attempt::kFailed);
}

}  // namespace tess::parsing
