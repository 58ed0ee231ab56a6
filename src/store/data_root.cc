/*
 * Picks the folder that holds the application's data for this run, and brings data over from an
 * older location when the profile folder has none. choose_data_root drives the work: it clears old
 * staging folders, accepts a root with data, else ranks the older folders and hands the best one
 * to migrate. That function builds a complete copy under a temporary name through copy_tree,
 * verify_tree and count_tree before it touches the root. resolve_data_root stores the outcome in a
 * cell, from which the JSON functions at the end build the status and the notice.
 */
#include "store/data_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/path_text.h"
#include "store/file_io.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;

// Any one of these names as a regular file makes a folder count as holding data, both for the root
// and for the older folders.
constexpr std::array<const char*, 5> kDataFiles = {"tessaloom.db", "vault.key", "device.id",
                                                   "preferences.json", "secrets.enc"};
// A younger staging folder may belong to a run that is still copying, so age decides what may be
// deleted.
constexpr auto kStagingMaxAge = std::chrono::seconds(3600);

std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Copies the value at once, since getenv returns a pointer into the environment, which a later
// change to it may invalidate.
std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return non_empty(std::string(value));
}

// Staging folders left by an interrupted run go once they are an hour old.
void remove_stale_staging(const fs::path& root) {
  const fs::path parent = root.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  const auto cutoff = fs::file_time_type::clock::now() - kStagingMaxAge;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    if (!path_text(entry.path().filename()).starts_with(kStagingPrefix)) continue;
    // A separate error code keeps a failure on one entry from ending the walk: the entry is
    // skipped and the next one is tried.
    std::error_code entry_ec;
    const fs::file_status status = entry.symlink_status(entry_ec);
    if (entry_ec || !fs::is_directory(status)) continue;  // links are never followed
    // The folder's own write time counts, not that of the files inside it.
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec || written >= cutoff) continue;
    fs::remove_all(entry.path(), entry_ec);
  }
}

// A candidate's sort key: when its database, else the folder itself, was last written; the
// Unix epoch when neither time can be read, which sorts after every real time.
fs::file_time_type candidate_key(const fs::path& dir) {
  std::error_code ec;
  auto t = fs::last_write_time(dir / "tessaloom.db", ec);
  if (!ec) return t;
  t = fs::last_write_time(dir, ec);
  if (!ec) return t;
  return std::chrono::file_clock::from_sys(std::chrono::sys_seconds{});
}

// Lists the places where older data may lie, without checking that they exist. The order matters:
// shell folder, the two under LOCALAPPDATA, then APPDATA. choose_data_root sorts stably, so of two
// folders with equal times the one listed earlier wins.
std::vector<fs::path> gather_candidates(const DataRootEnv& env) {
  std::vector<fs::path> all;
  if (env.shell_app_data_dir && !env.shell_app_data_dir->empty()) {
    all.push_back(*env.shell_app_data_dir);
  }
  if (auto local = non_empty(env.localappdata)) {
    all.push_back(fs::path(*local) / kDataRootName);
    if (!env.app_identifier.empty()) all.push_back(fs::path(*local) / env.app_identifier);
  }
  if (auto roaming = non_empty(env.appdata)) all.push_back(fs::path(*roaming) / kDataRootName);

  std::vector<fs::path> unique;
  for (const fs::path& p : all) {
    // The first occurrence is kept, so a folder named twice holds its earlier place in the order.
    const bool seen = std::any_of(unique.begin(), unique.end(),
                                  [&](const fs::path& u) { return paths_equal(u, p); });
    if (!seen) unique.push_back(p);
  }
  return unique;
}

// The record of a run without migration: with neither `from` nor `error` set,
// migration_status_json turns it into null.
MigrationRecord plain_record(const fs::path& root) {
  MigrationRecord record;
  record.to = path_text(root);
  return record;
}

Status write_marker(const fs::path& staging, const TreeCount& count, const fs::path& source,
                    const fs::path& root) {
  std::string text;
  // Building or dumping the JSON can throw; the exception is turned into an Error here so that
  // migrate still reaches its cleanup of the staging folder.
  try {
    Json marker = Json::object();  // std::map keys: written in ascending byte order
    marker["bytes"] = count.bytes;
    marker["files"] = count.files;
    marker["migratedFrom"] = path_text(source);
    marker["migratedTo"] = path_text(root);
    marker["sourceKept"] = true;
    text = marker.dump(2);
  } catch (const Json::exception& e) {
    return Error::text(e.what());
  }
  Status written = write_file_replacing(staging / kMigrationMarker, text);
  if (!written.ok()) return Error::coded("migration_marker_failed", written.error().message());
  return ok_status();
}

// Before the switch: an empty data-root folder gives way to the staging folder.
Status clear_destination(const fs::path& root) {
  // Looks at the entry itself, so a dangling link at the root counts as existing and is not passed
  // over as absent.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) return ok_status();  // does not exist
  if (dir_has_data(root)) return Error::text("destination already holds data");
  fs::directory_iterator it(root, ec);
  if (ec) return Error::text(ec.message());
  // A single entry of any kind blocks the switch, so files the user put there are not deleted. A
  // root with just "notes.txt" ends here.
  if (it != fs::directory_iterator()) return Error::text("destination is not empty");
  fs::remove(root, ec);
  if (ec) return Error::coded("destination_remove_failed", ec.message());
  return ok_status();
}

// Copies, verifies and switches in the older folder: the record of a success, or the
// failure text. A failure after the staging folder exists removes it.
Result<MigrationRecord> migrate(const fs::path& source, const fs::path& root) {
  std::error_code ec;
  const fs::path source_db = source / "tessaloom.db";
  // Checked before anything is created, so a refusal leaves no trace on disk. A source without a
  // database, say one with just "vault.key", skips the probe.
  if (fs::is_regular_file(source_db, ec) && database_in_use(source_db)) {
    return Error::text("source database is open in another process");
  }
  const fs::path parent = root.parent_path();
  if (parent.empty() || parent == root) {
    return Error::coded("data_root_invalid", "destination has no parent");
  }
  fs::create_directories(parent, ec);
  if (ec) return Error::coded("staging_parent_failed", ec.message());

  // Placed beside the root because a rename cannot cross file systems; the random part keeps two
  // runs from sharing one folder.
  const fs::path staging = parent / (std::string(kStagingPrefix) + random_uuid());
  // The steps run as a lambda so that each early return lands in the one cleanup below. Their
  // order matters: the root is cleared only once a verified copy stands ready, and the rename
  // comes last, so a failure before it leaves no half-filled root.
  auto steps = [&]() -> Result<TreeCount> {
    // The staging folder becomes the data root, so it is made owner-only from the start.
    TESS_TRY(create_private_dirs(staging));
    TESS_TRY(copy_tree(source, staging));
    TESS_TRY(verify_tree(source, staging));
    // Counted before the marker is written, so a marker that this run adds is not part of the
    // totals.
    TESS_ASSIGN_OR_RETURN(TreeCount count, count_tree(staging));
    // Written after the verification, so a "migration.json" copied from the source can be replaced
    // without causing a size mismatch.
    TESS_TRY(write_marker(staging, count, source, root));
    TESS_TRY(clear_destination(root));
    fs::rename(staging, root, ec);
    if (ec) return Error::coded("migration_swap_failed", ec.message());
    return count;
  };
  Result<TreeCount> count = steps();
  if (!count.ok()) {
    // Overwriting `ec` loses nothing here: the failure is already held in `count`, and a failed
    // cleanup does not replace it. A leftover folder is picked up by remove_stale_staging in a
    // later run.
    fs::remove_all(staging, ec);
    return std::move(count).error();
  }
  MigrationRecord record;
  record.from = path_text(source);
  record.to = path_text(root);
  record.files = count->files;
  record.bytes = count->bytes;
  return record;
}

}  // namespace

DataRootEnv DataRootEnv::from_process(std::string app_identifier,
                                      std::optional<fs::path> shell_app_data_dir) {
  DataRootEnv env;
  env.userprofile = env_var("USERPROFILE");
  env.home = env_var("HOME");
  env.localappdata = env_var("LOCALAPPDATA");
  env.appdata = env_var("APPDATA");
  env.shell_app_data_dir = std::move(shell_app_data_dir);
  env.app_identifier = std::move(app_identifier);
  return env;
}

// Test and store happen under one lock, so of two threads calling at once exactly one gets true.
bool MigrationRecordCell::set(MigrationRecord record) {
  std::lock_guard lock(mu_);
  if (record_) return false;
  record_ = std::move(record);
  return true;
}

// Returns a copy made under the lock, so the caller can read it without further locking.
std::optional<MigrationRecord> MigrationRecordCell::get() const {
  std::lock_guard lock(mu_);
  return record_;
}

MigrationRecordCell& process_migration_record() {
  // A function-local static is built on the first call, and the language makes that initialisation
  // thread-safe.
  static MigrationRecordCell cell;
  return cell;
}

bool dir_has_data(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  return std::any_of(kDataFiles.begin(), kDataFiles.end(), [&](const char* name) {
    std::error_code file_ec;
    return fs::is_regular_file(dir / name, file_ec);  // follows a link to its file
  });
}

bool paths_equal(const fs::path& a, const fs::path& b) { return path_text(a) == path_text(b); }

// Copies one level and calls itself for subfolders; since each call creates its destination first,
// empty folders are carried over too. It stops at the first error and leaves what was copied so
// far; migrate removes it.
Status copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return Error::text("copy_dir_failed " + path_text(destination) + ": " + ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return Error::text("copy_read_failed " + path_text(source) + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error::text(ec.message());
    const fs::directory_entry& entry = *it;
    // Must come before the folder test, because is_directory follows links and would walk into a
    // linked folder.
    if (entry.is_symlink(ec)) continue;
    if (ec) return Error::text(ec.message());
    const bool is_dir = entry.is_directory(ec);
    if (ec) return Error::text(ec.message());
    const fs::path target = destination / entry.path().filename();
    if (is_dir) {
      TESS_TRY(copy_tree(entry.path(), target));
      continue;
    }
    // With copy_options::none an existing target is an error, so nothing is silently overwritten.
    fs::copy_file(entry.path(), target, fs::copy_options::none, ec);
    if (ec) {
      return Error::text("copy_file_failed " + path_text(entry.path()) + ": " + ec.message());
    }
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; without
  // this check a folder read halfway would pass as complete.
  if (ec) return Error::text(ec.message());
  return ok_status();
}

// Walks the source and looks up each entry in the copy, so extra entries in the copy go unnoticed.
// Files are compared by size, not by content: 3 bytes against 2 gives "expected 3, got 2".
Status verify_tree(const fs::path& source, const fs::path& copy) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return Error::text(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error::text(ec.message());
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(ec)) continue;
    if (ec) return Error::text(ec.message());
    const fs::path other = copy / entry.path().filename();
    const bool is_dir = entry.is_directory(ec);
    if (ec) return Error::text(ec.message());
    if (is_dir) {
      std::error_code other_ec;
      if (!fs::is_directory(other, other_ec)) {
        return Error::text("verify_missing_dir " + path_text(other));
      }
      TESS_TRY(verify_tree(entry.path(), other));
      continue;
    }
    const uintmax_t expected = entry.file_size(ec);
    if (ec) return Error::text(ec.message());
    std::error_code other_ec;
    const uintmax_t got = fs::file_size(other, other_ec);
    if (other_ec) {
      return Error::text("verify_missing_file " + path_text(other) + ": " + other_ec.message());
    }
    if (got != expected) {
      return Error::text("verify_size_mismatch " + path_text(other) + ": expected " +
                         std::to_string(expected) + ", got " + std::to_string(got));
    }
  }
  if (ec) return Error::text(ec.message());
  return ok_status();
}

// Uses its own stack of folders instead of recursion; the visiting order does not affect the sums.
// Folders add nothing to either number, and an unreadable entry fails the whole count.
Result<TreeCount> count_tree(const fs::path& dir) {
  TreeCount count;
  std::vector<fs::path> stack = {dir};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) return Error::text(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return Error::text(ec.message());
      const fs::directory_entry& entry = *it;
      if (entry.is_symlink(ec)) continue;
      if (ec) return Error::text(ec.message());
      // On an error is_directory returns false, so control falls through to the check of `ec`
      // below.
      if (entry.is_directory(ec)) {
        stack.push_back(entry.path());
        continue;
      }
      if (ec) return Error::text(ec.message());
      const uintmax_t size = entry.file_size(ec);
      if (ec) return Error::text(ec.message());
      count.files += 1;
      count.bytes += size;
    }
    if (ec) return Error::text(ec.message());
  }
  return count;
}

bool database_in_use(const fs::path& db_file) {
  fs::path shm = db_file;
  // The += operator appends without a separator, giving "tessaloom.db-shm"; the / operator would
  // name an entry inside the file.
  shm += "-shm";
  for (const fs::path& file : {db_file, shm}) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;  // absent or unreadable: nothing to tell
    // The zeroing matters: open-file-description lock commands require l_pid to be 0. The call
    // sets l_type to F_UNLCK when nothing conflicts.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file, SQLite's lock bytes past its end included
    // An open-file-description probe conflicts with every lock held through another
    // descriptor, including the POSIX locks of other processes.
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    if (locked) return true;
  }
  return false;
}

Result<DataRootChoice> choose_data_root(const DataRootEnv& env) {
  std::optional<std::string> profile = non_empty(env.userprofile);
  if (!profile) profile = non_empty(env.home);
  if (!profile) return Error::coded("data_root_unresolved", "no user profile");
  const fs::path root = fs::path(*profile) / kDataRootName;

  // Runs ahead of the early return below, so leftovers are also cleared in runs that need no
  // migration.
  remove_stale_staging(root);
  if (dir_has_data(root)) return DataRootChoice{root, plain_record(root)};

  struct Candidate {
    fs::path dir;
    fs::file_time_type key;
  };
  std::vector<Candidate> kept;
  for (fs::path& dir : gather_candidates(env)) {
    if (paths_equal(dir, root) || !dir_has_data(dir)) continue;
    // The key is read before the next line moves `dir` away.
    const auto key = candidate_key(dir);
    kept.push_back({std::move(dir), key});
  }
  // Newest first. Stable, so equal keys keep the order of gather_candidates.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.key > b.key; });

  if (kept.empty()) {
    Status created = create_private_dirs(root);
    if (!created.ok()) {
      return Error::coded("data_root_create_failed",
                          created.error().message() + " (" + path_text(root) + ")");
    }
    return DataRootChoice{root, plain_record(root)};
  }

  const fs::path& source = kept.front().dir;
  Result<MigrationRecord> migrated = migrate(source, root);
  if (migrated.ok()) return DataRootChoice{root, std::move(migrated).value()};

  const std::string failure = migrated.error().message();
  // Starts from the plain record, so a failed attempt reports 0 files and 0 bytes.
  MigrationRecord record = plain_record(root);
  record.error = failure;
  // The root may have gained data during the attempt, for instance from another run that finished
  // first. It is then used, and the record keeps the error without `from` or used_legacy.
  if (dir_has_data(root)) return DataRootChoice{root, std::move(record)};
  diag("datadir", "migration failed, keeping legacy root: " + failure);
  record.from = path_text(source);
  record.used_legacy = true;
  return DataRootChoice{source, std::move(record)};
}

Result<fs::path> resolve_data_root(const DataRootEnv& env, MigrationRecordCell& cell) {
  TESS_ASSIGN_OR_RETURN(DataRootChoice choice, choose_data_root(env));
  // Set only after a successful choice. The result is ignored: if the cell is already filled, the
  // first record stays while the new root is still returned.
  cell.set(std::move(choice.record));
  return std::move(choice.root);
}

Json migration_status_json(const std::optional<MigrationRecord>& record) {
  // A record with just `to` means that no migration was tried, so there is nothing to report.
  if (!record || (!record->from && !record->error)) return nullptr;
  const auto text_or_null = [](const std::optional<std::string>& v) -> Json {
    return v ? Json(*v) : Json(nullptr);
  };
  Json status = Json::object();
  status["from"] = text_or_null(record->from);
  status["to"] = text_or_null(record->to);
  status["files"] = record->files;
  status["bytes"] = record->bytes;
  status["error"] = text_or_null(record->error);
  status["usedLegacy"] = record->used_legacy;
  return status;
}

Json migration_status_json() { return migration_status_json(process_migration_record().get()); }

std::optional<std::string> migration_notice_json(const std::optional<MigrationRecord>& record) {
  // Testing `from` alone is not enough, since a failed migration that falls back to the older
  // folder sets it as well.
  if (!record || !record->from || record->used_legacy) return std::nullopt;
  Json notice = Json::object();
  notice["bytes"] = record->bytes;
  notice["files"] = record->files;
  notice["from"] = *record->from;
  notice["to"] = record->to.value_or("");
  try {
    return notice.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> migration_notice_json() {
  return migration_notice_json(process_migration_record().get());
}

}  // namespace tess::store
