// The data root: the one folder "Tessaloom" in the user profile that holds the database,
// the vault files, "device.id", "preferences.json", the "ocr" folder and the start-up
// markers. When it holds no data yet and an older folder does, the data is copied into a
// staging folder beside it, verified, and switched in with one rename; the older folder is
// never changed. The outcome is kept in a process-wide record for the interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tess::store {

inline constexpr const char* kDataRootName = "Tessaloom";
inline constexpr const char* kStagingPrefix = ".tessaloom-migrate-";
inline constexpr const char* kMigrationMarker = "migration.json";

// What the decision reads from outside, handed in so that nothing reads the real
// environment behind the caller's back. An unset and an empty variable are the same.
struct DataRootEnv {
  std::optional<std::string> userprofile;
  std::optional<std::string> home;
  std::optional<std::string> localappdata;
  std::optional<std::string> appdata;
  // The desktop shell's application-data folder for this application; nothing when the
  // shell cannot resolve it.
  std::optional<std::filesystem::path> shell_app_data_dir;
  // The application's reverse-domain identifier, naming one older location.
  std::string app_identifier;

  // USERPROFILE, HOME, LOCALAPPDATA and APPDATA of this process.
  static DataRootEnv from_process(std::string app_identifier,
                                  std::optional<std::filesystem::path> shell_app_data_dir);
};

struct MigrationRecord {
  std::optional<std::string> from;   // the older folder migrated from
  std::optional<std::string> to;     // the normal data root
  std::optional<std::string> error;  // why a migration failed
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool used_legacy = false;  // the migration failed and the older folder serves this run

  bool operator==(const MigrationRecord&) const = default;
};

// A cell set at most once; later attempts leave the first record. Safe on any thread.
class MigrationRecordCell {
 public:
  // false when a record was already set.
  bool set(MigrationRecord record);
  std::optional<MigrationRecord> get() const;

 private:
  mutable std::mutex mu_;
  std::optional<MigrationRecord> record_;
};

// The one record of this process.
MigrationRecordCell& process_migration_record();

struct DataRootChoice {
  std::filesystem::path root;  // the folder to use for this run
  MigrationRecord record;
};

// Decides (and migrates): errors "data_root_unresolved: no user profile" and
// "data_root_create_failed: {fs error} ({root})". Failed migrations are no error: they end
// in the record.
Result<DataRootChoice> choose_data_root(const DataRootEnv& env);

// choose_data_root, storing the record in `cell` on success. Called once by the setup
// sequence before the database is opened.
Result<std::filesystem::path> resolve_data_root(
    const DataRootEnv& env, MigrationRecordCell& cell = process_migration_record());

// The status of the application-information command: null without a record or when it has
// neither from nor error; else {"bytes","error","files","from","to","usedLegacy"}.
Json migration_status_json(const std::optional<MigrationRecord>& record);
Json migration_status_json();
// After a successful migration only: the compact {"bytes","files","from","to"}.
std::optional<std::string> migration_notice_json(const std::optional<MigrationRecord>& record);
std::optional<std::string> migration_notice_json();

// The steps of the migration, exposed for the setup sequence and tests.

// An existing folder with at least one of "tessaloom.db", "vault.key", "device.id",
// "preferences.json", "secrets.enc" as a regular file (a link to a file counts).
bool dir_has_data(const std::filesystem::path& dir);
// Paths compare as the platform names files: the display texts, byte for byte (Linux
// file names are case-sensitive).
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// Symbolic links are skipped by all three walks.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);
Status verify_tree(const std::filesystem::path& source, const std::filesystem::path& copy);
struct TreeCount {
  uint64_t files = 0;
  uint64_t bytes = 0;
};
Result<TreeCount> count_tree(const std::filesystem::path& dir);

// Whether another program holds the database open. Windows tells by a sharing violation;
// on Linux SQLite takes POSIX advisory locks, and a connection in WAL mode keeps a shared
// lock on the "-shm" index for as long as it is open, so a conflicting lock on the file or
// its "-shm" companion means it is in use. An idle connection in rollback-journal mode holds
// no lock and is not seen.
bool database_in_use(const std::filesystem::path& db_file);

}  // namespace tess::store
