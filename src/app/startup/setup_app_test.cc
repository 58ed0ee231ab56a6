/*
 * Runs the real setup sequence against a temporary home folder and a fake shell, then checks the
 * database, the files and the calls that reached the service slots. The fixture fills each slot
 * with a counter, and tests replace or clear a slot before setup_app copies it. Background work is
 * awaited through the counters or by joining the threads, not by sleeping. Where exact counts or
 * captured output matter, a test calls the tick or warm-up function directly on its own thread.
 * Several tests prepare the database first, so that start-up finds the rows of an earlier run.
 */
#include "app/startup/setup_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "app/startup/db_recovery.h"
#include "app/startup/integrity_check.h"
#include "app/startup/run.h"
#include "app/startup/testing/startup_fixture.h"
#include "indexing/embed_engine.h"
#include "parsing/ocr_seed.h"
#include "platform/testing/fake_shell.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/vault.h"

namespace tess::app {
namespace {

using namespace testing;

// Counts calls of a seam and lets the test wait for them without sleeping.
class Calls {
 public:
  // Called from background threads as well as from the test. The lock is released before the
  // notification, so a woken waiter can take it at once.
  void add(std::string what = {}) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(what));
    }
    cv_.notify_all();
  }
  // True once at least n calls were made, including those made before the wait began. After ten
  // seconds it gives up with false, so a missing call fails the test instead of hanging it.
  bool wait_for(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
  }
  // Returns a copy, since another thread may append as soon as the lock is released.
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

class SetupAppTest : public ::testing::Test {
 protected:
  SetupAppTest() {
    // Each bundled model file holds just its own name: seeding needs files to copy, not working
    // models.
    for (const char* name : parsing::kSeededOcrFiles) write_file(resources() / "ocr" / name, name);
    options_.env.home = home_.path().string();
    // Without the delay the cache warm-up is due at once, and a test can wait for it within the
    // time limit.
    options_.vector_cache_warm_delay = std::chrono::milliseconds(0);
    // Joins the three texts of a row with bars, so one comparison checks the id, the folder and
    // the ignore rules together.
    options_.services.start_folder_watch = [this](platform::Shell&, const store::WatchedKb& kb) {
      watchers_.add(kb.id + "|" + kb.mounted_path + "|" + kb.ignore_rules);
      return Status(Error::text("the folder is gone"));  // a failed watcher changes nothing
    };
    options_.services.load_local_model = [this](store::AppState&) {
      loads_.add();
      return ok_status();
    };
    options_.services.warm_vector_cache = [this](store::AppState&) { warms_.add(); };
    options_.services.refresh_identity = [this](platform::Shell&) { refreshes_.add(); };
  }
  fs::path resources() const { return home_.path() / "resources"; }
  fs::path root() const { return home_.path() / "Tessaloom"; }
  fs::path db() const { return root() / kDatabaseFile; }
  // Reads through a connection of its own, and so sees what was committed to the file. The
  // fallback text tells a missing row from an empty value.
  std::string setting(const char* key) {
    sqlite::Connection conn = open_raw(db());
    return store::get_setting(conn, key, "<missing>");
  }

  // Declared first and so destroyed last: the folder outlives the options and counters that refer
  // to it.
  TempDir home_;
  SetupOptions options_;
  Calls watchers_, loads_, warms_, refreshes_;
};

TEST_F(SetupAppTest, BringsUpTheStateAndStartsTheBackgroundWork) {
  {
    // The comma expression creates the folder before the database is opened; its value is the path
    // on the right.
    auto conn = store::open_database((fs::create_directories(root()), db().string()));
    ASSERT_TRUE(conn.ok());
    // One row for each side of the watch condition: kb_watch has the flag and a folder, kb_plain
    // lacks the flag and kb_nofolder lacks the folder. Just the first may reach the watcher.
    exec_ok(*conn,
            "INSERT INTO kbs(id, name, created_at, updated_at, watching, mounted_path) VALUES "
            "('kb_watch', 'w', 't', 't', 1, '/docs/w'), ('kb_plain', 'p', 't', 't', 0, '/docs/p'),"
            "('kb_nofolder', 'n', 't', 't', 1, NULL)");
  }
  platform::testing::FakeShell shell(resources());
  // Declared after the shell, here and in the other tests, so that it is destroyed while the shell
  // still exists; the integrity check is started with a reference to that shell.
  BackgroundThreads threads;
  Status setup = setup_app(shell, options_, threads);
  ASSERT_TRUE(setup.ok()) << setup.error().message();

  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->data_dir, root());
  EXPECT_EQ(state->embedder->model_dir, resources() / "embedding");
  // The icon comes before every other window operation, because prepare_app sets it as its very
  // first step.
  EXPECT_EQ(shell.window_ops().front(), "icon");

  ASSERT_TRUE(watchers_.wait_for(1));
  // The insert gave no ignore rules, so the list expected here is the full default one. The
  // starter's error did not stop setup_app from succeeding.
  EXPECT_EQ(watchers_.seen(),
            (std::vector<std::string>{"kb_watch|/docs/w|" +
                                      std::string(".git,node_modules,.venv,venv,__pycache__,dist,"
                                                  "build,target,.idea,.vscode,*.tmp,*.pyc,*.pyo,"
                                                  "*.log,*.min.js,*.map,~$*,*.DS_Store")}));
  EXPECT_TRUE(loads_.wait_for(1));  // the provider is the local model by default
  EXPECT_TRUE(warms_.wait_for(1));
  // The check runs on its own thread, so its recorded result is read only after the join.
  threads.join_all();
  EXPECT_TRUE(integrity_ok_is_current(db()));
  for (const char* name : parsing::kSeededOcrFiles) {
    EXPECT_TRUE(fs::exists(root() / "ocr" / name)) << name;
  }
  // The default is inserted as "false"; the fresh folder then makes the seeded count positive, and
  // enable_ocr turns the row to "true".
  EXPECT_EQ(setting("ocr_enabled"), "true");
}

TEST_F(SetupAppTest, DataRootFilesAreOwnerOnlyWhateverTheUmask) {
  fs::create_directories(root());
  // Starts from a root that others can read, so the final 0700 proves that an existing folder is
  // narrowed too, not just a new one.
  fs::permissions(root(), fs::perms(0755));
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    // When stat fails, 01000 is returned, which equals none of the expected modes, so a missing
    // file fails the comparison. The mask keeps the special bits, so a stray one would show.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
  };
  // A zero mask removes no permission bits, so the modes below come from the code alone. The mask
  // belongs to the whole process and is put back before the first assertion that could leave the
  // test.
  const mode_t saved = ::umask(0);
  platform::testing::FakeShell shell(resources());
  BackgroundThreads threads;
  Status setup = setup_app(shell, options_, threads);
  ::umask(saved);
  ASSERT_TRUE(setup.ok()) << setup.error().message();
  threads.join_all();
  // The connection is still open, so the log and the shared-memory file are there too.
  EXPECT_EQ(mode(root()), 0700u);
  EXPECT_EQ(mode(db()), 0600u);
  EXPECT_EQ(mode(db().string() + "-wal"), 0600u);
  EXPECT_EQ(mode(db().string() + "-shm"), 0600u);
  EXPECT_EQ(mode(root() / "ocr"), 0700u);
}

// Three starts on one data root. The first copies the models and turns OCR on, after which the
// user's "false" is stored. The second copies nothing and keeps it. Deleting one file makes the
// third copy again, so the count is above 0 and OCR goes back to "true".
TEST_F(SetupAppTest, OcrStaysAsTheUserChoseOnceTheModelsArePresent) {
  {
    platform::testing::FakeShell shell(resources());
    BackgroundThreads threads;
    ASSERT_TRUE(setup_app(shell, options_, threads).ok());
    // Declared last in the block, so the lock is released before the shell, which holds the state,
    // is destroyed.
    auto db_lock = shell.state<store::AppState>()->db.lock();
    ASSERT_TRUE(store::set_setting(*db_lock, "ocr_enabled", "false").ok());
  }
  {
    platform::testing::FakeShell shell(resources());
    BackgroundThreads threads;
    ASSERT_TRUE(setup_app(shell, options_, threads).ok());
  }
  EXPECT_EQ(setting("ocr_enabled"), "false");

  fs::remove(root() / "ocr" / "dict.txt");
  {
    platform::testing::FakeShell shell(resources());
    BackgroundThreads threads;
    ASSERT_TRUE(setup_app(shell, options_, threads).ok());
  }
  EXPECT_EQ(setting("ocr_enabled"), "true");
}

TEST_F(SetupAppTest, TheRefreshRunsOnlyWhileTokensAreStored) {
  platform::testing::FakeShell shell(resources());
  BackgroundThreads threads;
  options_.services.refresh_identity = nullptr;  // the loop itself does nothing here
  ASSERT_TRUE(setup_app(shell, options_, threads).ok());
  const auto refresh = [this](platform::Shell&) { refreshes_.add(); };

  // A direct call finishes before it returns, so the counts can be compared exactly: 0 without
  // tokens, then 1 with a stored one.
  identity_refresh_tick(shell, refresh);
  EXPECT_TRUE(refreshes_.seen().empty());

  ASSERT_TRUE(store::vault_set(root(), "identity_refresh_token", "r-token").ok());
  identity_refresh_tick(shell, refresh);
  EXPECT_EQ(refreshes_.seen().size(), 1u);

  // Focus lost and other window events start nothing; focus gained starts one refresh.
  window_event_handler(shell, WindowEvent{WindowEventKind::kFocusChanged, false}, refresh);
  window_event_handler(shell, WindowEvent{WindowEventKind::kOther, false}, refresh);
  window_event_handler(shell, WindowEvent{WindowEventKind::kFocusChanged, true}, refresh);
  // The focus refresh runs on the shell's runtime, so the test has to wait for it. It is the
  // second call, after the direct tick above.
  EXPECT_TRUE(refreshes_.wait_for(2));
}

TEST_F(SetupAppTest, TheRefreshLoopTicksOnItsTimer) {
  // Stored before start-up, so the loop finds a token from its first tick. An access token alone
  // is enough here, as the refresh token was in the test above.
  ASSERT_TRUE(store::vault_set(root(), "identity_access_token", "a-token").ok());
  options_.identity_refresh_period = std::chrono::milliseconds(5);
  platform::testing::FakeShell shell(resources());
  BackgroundThreads threads;
  ASSERT_TRUE(setup_app(shell, options_, threads).ok());
  // Three calls show that the loop goes on after a tick; a single one would not.
  EXPECT_TRUE(refreshes_.wait_for(3));
}

TEST_F(SetupAppTest, TheModelLoadFollowsTheProviderAndReportsAFailure) {
  platform::testing::FakeShell shell(resources());
  BackgroundThreads threads;
  // With the slot empty, start-up's own warm-up neither counts a load nor writes to standard error
  // while it is captured below.
  options_.services.load_local_model = nullptr;
  ASSERT_TRUE(setup_app(shell, options_, threads).ok());
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();

  const auto failing = [this](store::AppState&) -> Status {
    loads_.add();
    return Error::text("embed_onnx_init: model unavailable");
  };
  ::testing::internal::CaptureStderr();
  embed_warmup_task(shell, failing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "embedding: background model warmup failed: embed_onnx_init: model unavailable\n");

  {
    // The lock is released at the closing brace, before the task has to read the provider from the
    // same database.
    auto db_lock = state->db.lock();
    ASSERT_TRUE(store::set_setting(*db_lock, "embed_provider", "http").ok());
  }
  ::testing::internal::CaptureStderr();
  embed_warmup_task(shell, failing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Still the one load from the first call: with the provider set to "http" the task returned
  // without trying the model.
  EXPECT_EQ(loads_.seen().size(), 1u);
}

// A failing disk makes the engine give up the whole transaction of a step (a trigger raising
// ROLLBACK stands in for the I/O error): the upkeep before and after that step is kept.
TEST_F(SetupAppTest, AFailingUpkeepStepKeepsTheOtherSteps) {
  {
    auto conn = store::open_database((fs::create_directories(root()), db().string()));
    ASSERT_TRUE(conn.ok());
    // Each row is what one upkeep step looks for: a former default ignore list, a document still
    // indexing, an empty assistant answer. The triggers break the first and the last of these
    // updates, which leaves working steps before, between and after the first failure.
    exec_ok(*conn,
            "INSERT INTO kbs(id, name, created_at, updated_at, ignore_rules) VALUES "
            "('kb_old', 'o', 't', 't', '.git,node_modules,*.tmp,~$*,*.DS_Store');"
            "INSERT INTO docs(id, kb_id, name, path, doc_type, status, updated_at) VALUES "
            "('doc_1', 'kb_old', 'a.md', '/a.md', 'MD', 'indexing', 't');"
            "INSERT INTO sessions(id, title, kb_id, created_at, updated_at) VALUES "
            "('ses_1', 'q', 'kb_old', 't', 't');"
            "INSERT INTO messages(id, session_id, role, content, at) VALUES "
            "('m_1', 'ses_1', 'assistant', '', 't');"
            "CREATE TRIGGER disk_kbs BEFORE UPDATE ON kbs BEGIN "
            "SELECT RAISE(ROLLBACK, 'disk I/O error'); END;"
            "CREATE TRIGGER disk_messages BEFORE UPDATE ON messages BEGIN "
            "SELECT RAISE(ROLLBACK, 'disk I/O error'); END;");
  }
  {
    platform::testing::FakeShell shell(resources());
    BackgroundThreads threads;
    // Succeeds although two steps fail, since prepare_app drops the result of the upkeep.
    ASSERT_TRUE(setup_app(shell, options_, threads).ok());
    threads.join_all();
  }
  sqlite::Connection conn = open_raw(db());
  // The defaults, before the failed migration of the ignore rules, and the OCR switch and
  // the interrupted document, before the failed mark of the unfinished answer.
  EXPECT_EQ(store::get_setting(conn, "theme", "<missing>"), "light");
  EXPECT_EQ(store::get_setting(conn, "ocr_enabled", "<missing>"), "true");
  EXPECT_EQ(query_text(conn, "SELECT status FROM docs WHERE id='doc_1'"), "failed");
  // The two steps hit by a trigger left their rows as they were: the old list stays, and failed is
  // still 0.
  EXPECT_EQ(query_text(conn, "SELECT ignore_rules FROM kbs"),
            ".git,node_modules,*.tmp,~$*,*.DS_Store");
  EXPECT_EQ(query_text(conn, "SELECT failed FROM messages"), "0");
}

TEST_F(SetupAppTest, FatalStepsFailTheHookWithTheirOwnError) {
  {
    SetupOptions no_profile = options_;
    // Without a home folder there is no data root to resolve, so the sequence ends before it
    // touches the disk.
    no_profile.env.home.reset();
    platform::testing::FakeShell shell(resources());
    BackgroundThreads threads;
    Status s = setup_app(shell, no_profile, threads);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "data_root_unresolved: no user profile");
  }
  {
    // No resource folder: OCR seeding only logs, the embedding folder is fatal.
    platform::testing::FakeShell shell;
    BackgroundThreads threads;
    ::testing::internal::CaptureStderr();
    Status s = setup_app(shell, options_, threads);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "no resource folder is known");
    EXPECT_NE(err.find("ocr: bundled model seeding skipped: resolve resource dir failed: no "
                       "resource folder is known\n"),
              std::string::npos)
        << err;
    // The error comes from build_state, before the state is registered. By then the database was
    // opened and its upkeep run.
    EXPECT_EQ(shell.state<store::AppState>(), nullptr);
  }
  // That file belongs to database failures. The first case never reached the database and the
  // second opened it without trouble.
  EXPECT_FALSE(fs::exists(root() / kStartupErrorFile));
}

}  // namespace
}  // namespace tess::app
