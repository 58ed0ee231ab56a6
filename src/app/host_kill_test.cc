// An index run killed at random points: the built tessaloom-host imports a folder of small
// text files with the hashing embedder and is killed with SIGKILL after a random number of
// progress events, five times over. After every kill the database passes integrity_check
// and no document is half-written; after the last restart one more import leaves every
// file indexed exactly once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/testing/host_session.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using testing::HostSession;

const char* const kHostPath = TESS_BINARY_DIR "/src/app/tessaloom-host";
constexpr int kFiles = 40;
constexpr int kKills = 5;

int64_t count(sqlite::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt.ok() || !stmt->step().value_or(false)) return -1;
  return stmt->int64(0).value_or(-1);
}

// What every state of the database must show, whenever the host died.
void expect_whole(const fs::path& db_file) {
  auto conn = sqlite::Connection::open(db_file.string());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  auto check = conn->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(check->step().value_or(false));
  EXPECT_EQ(check->text(0).value_or(""), "ok");
  // One row per file; an indexed document has its page, its chunk and its vector.
  EXPECT_EQ(count(*conn,
                  "SELECT COUNT(*) FROM (SELECT path FROM docs GROUP BY path "
                  "HAVING COUNT(*) > 1)"),
            0);
  EXPECT_EQ(count(*conn,
                  "SELECT COUNT(*) FROM docs d WHERE d.status='indexed' AND ("
                  "(SELECT COUNT(*) FROM pages p WHERE p.doc_id=d.id) <> 1 OR "
                  "(SELECT COUNT(*) FROM chunks c WHERE c.doc_id=d.id) <> 1 OR "
                  "(SELECT COUNT(*) FROM vectors v JOIN chunks c ON c.id=v.chunk_id "
                  "WHERE c.doc_id=d.id) <> 1)"),
            0);
  EXPECT_EQ(count(*conn,
                  "SELECT COUNT(*) FROM chunks c WHERE NOT EXISTS "
                  "(SELECT 1 FROM docs d WHERE d.id=c.doc_id)"),
            0);
}

TEST(TessaloomHostKill, EveryFileIndexedOnceAfterKillsAtRandomPoints) {
  tess::testing::TempDir home;
  const fs::path folder = home.path() / "files";
  fs::create_directories(folder);
  Json paths = Json::array();
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = folder / ("note-" + std::to_string(i) + ".txt");
    std::ofstream(file) << "Note " << i << " about the harbour crane and the tide tables.\n";
    paths.push_back(file.string());
  }
  const fs::path db_file = home.path() / "Tessaloom" / "tessaloom.db";
  const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home.path() / "config").string()};
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  std::string kb_id;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    HostSession host(kHostPath, env);
    if (kb_id.empty()) {
      EXPECT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}),
                nullptr);
      kb_id = host.ok("2", "kb_create", {{"name", "Tides"}}).value("id", "");
      ASSERT_TRUE(kb_id.starts_with("kb_"));
    }
    host.send("import", "doc_import", {{"kbId", kb_id}, {"paths", paths}});
    // Every file sends at least five progress events; the kill falls anywhere in the run.
    const int wanted = std::uniform_int_distribution<int>(1, kFiles * 5)(rng);
    int seen = 0;
    const Json last = host.event("index:progress", [&](const Json&) { return ++seen >= wanted; });
    ASSERT_FALSE(last.is_null());
    host.kill_now();
    expect_whole(db_file);
  }

  HostSession host(kHostPath, env);
  host.send("import", "doc_import", {{"kbId", kb_id}, {"paths", paths}});
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["indexed"], kFiles) << done.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
  expect_whole(db_file);
  auto conn = sqlite::Connection::open(db_file.string());
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM docs WHERE status='indexed'"), kFiles);
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM docs"), kFiles);
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM chunks"), kFiles);
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM vectors"), kFiles);
}

}  // namespace
}  // namespace tess::app
