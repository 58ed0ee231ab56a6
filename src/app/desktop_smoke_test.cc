// Starts the built desktop application in a virtual X server on a fresh profile and waits
// until its page has loaded and had its first commands answered, then ends it the way a
// session does (SIGTERM). A second launch on the same profile hands over and exits 0.
// Skipped where no X server can be started.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/testing/desktop_process.h"
#include "app/testing/host_session.h"
#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::HostSession;
using testing::VirtualDisplay;

constexpr const char* kApp = TESS_BINARY_DIR "/src/app/tessaloom";
constexpr const char* kHost = TESS_BINARY_DIR "/src/app/tessaloom-host";

class DesktopSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.display().empty()) {
      const fs::path run = home_.path() / "run";
      fs::create_directories(run);
      fs::permissions(run, fs::perms::owner_all);
      env_ = {"HOME=" + home_.path().string(),
              "DISPLAY=" + display_.display(),
              "XDG_RUNTIME_DIR=" + run.string(),
              "TESSALOOM_LOG_CALLS=1",
              "NO_AT_BRIDGE=1",
              "GTK_A11Y=none",
              "LANG=C.UTF-8"};
      if (const char* path = std::getenv("PATH")) env_.push_back(std::string("PATH=") + path);
    }
  }

  tess::testing::TempDir home_;
  VirtualDisplay display_;
  std::vector<std::string> env_;
};

TEST_F(DesktopSmokeTest, PageLoadsAnswersCommandsAndQuitsOnSigterm) {
  if (display_.display().empty()) GTEST_SKIP() << "no X server could be started";
  ASSERT_EQ(::access(kApp, X_OK), 0) << kApp;

  Child app(kApp, {}, env_);
  ASSERT_TRUE(app.started());
  // The page asks for the settings, app_info and the knowledge bases as it starts.
  ASSERT_TRUE(app.wait_stderr_for("shell: answered app_info ok", std::chrono::seconds(90)))
      << app.stderr_text();
  ASSERT_TRUE(app.wait_stderr_for("shell: answered kb_list ok", std::chrono::seconds(30)))
      << app.stderr_text();
  EXPECT_NE(app.stderr_text().find("shell: answered event:listen ok"), std::string::npos)
      << app.stderr_text();

  // A second launch on the same profile finds the running instance, hands over, exits 0.
  Child second(kApp, {"/some/file.pdf"}, env_);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), 0) << second.stderr_text();

  EXPECT_EQ(app.stop(SIGTERM, std::chrono::seconds(30)), 0) << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("Failed to setup app"), std::string::npos);
}

// The status of the document stored for `file_name`, or empty while there is none.
std::string doc_status(const fs::path& db_path, const std::string& file_name) {
  Result<sqlite::Connection> db = sqlite::Connection::open(db_path.string());
  if (!db.ok()) return {};
  Result<sqlite::Statement> stmt = db->prepare("SELECT status FROM docs WHERE name = ?1");
  if (!stmt.ok() || !stmt->bind(1, file_name).ok()) return {};
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return {};
  Result<std::string> status = stmt->text(0);
  return status.ok() ? *status : std::string();
}

// Waits until the document of `file_name` is indexed: each change to the data root's
// files (the database's write-ahead log among them) is a moment to look again.
bool wait_indexed(const fs::path& data_root, const std::string& file_name,
                  std::chrono::seconds timeout) {
  Fd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify.get() < 0) return false;
  ::inotify_add_watch(notify.get(), data_root.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (doc_status(data_root / "tessaloom.db", file_name) == "indexed") return true;
    pollfd p{notify.get(), POLLIN, 0};
    // A change may land between the query and the poll: look again at least each second.
    if (::poll(&p, 1, 1000) > 0) {
      char buf[4096];
      while (::read(notify.get(), buf, sizeof buf) > 0) {
      }
    }
  }
  return false;
}

TEST_F(DesktopSmokeTest, WatchedFolderIsWatchedAgainAfterARestart) {
  if (display_.display().empty()) GTEST_SKIP() << "no X server could be started";
  const fs::path folder = home_.path() / "Documents" / "watched";
  tess::testing::write_file(folder / "first.txt", "The first note on the harbour wall.\n");
  {
    HostSession host(kHost, {"HOME=" + home_.path().string(),
                             "XDG_RUNTIME_DIR=" + (home_.path() / "run").string()});
    ASSERT_EQ(host.ok("1", "settings_set", {{"key", "embed_provider"}, {"value", "hash"}}),
              nullptr);
    const std::string kb_id = host.ok("2", "kb_create", {{"name", "Watched"}}).value("id", "");
    ASSERT_TRUE(kb_id.starts_with("kb_"));
    host.ok("3", "kb_mount", {{"id", kb_id}, {"path", folder.string()}, {"watch", true}});
    ASSERT_EQ(host.event("index:done").value("indexed", 0), 1);
    host.close_input();
    ASSERT_EQ(host.wait_exit(), 0);
  }

  Child app(kApp, {}, env_);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_stderr_for("shell: answered kb_list ok", std::chrono::seconds(90)))
      << app.stderr_text();
  // The window's start-up restarts the watcher: a file saved now is indexed.
  tess::testing::write_file(folder / "added-in-window.txt", "A later note on the breakwater.\n");
  EXPECT_TRUE(
      wait_indexed(home_.path() / "Tessaloom", "added-in-window.txt", std::chrono::seconds(30)))
      << app.stderr_text();
  EXPECT_EQ(app.stop(SIGTERM, std::chrono::seconds(30)), 0) << app.stderr_text();
}

}  // namespace
}  // namespace tess::app
