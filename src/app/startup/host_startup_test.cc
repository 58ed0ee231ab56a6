// The whole start-up as tessaloom-host runs it, on temporary data roots: fresh, upgraded,
// damaged, locked and unwritable ones, the integrity check across restarts and a second
// launch.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/startup/db_recovery.h"
#include "app/startup/testing/host_process.h"
#include "app/startup/testing/startup_fixture.h"
#include "base/fd.h"
#include "base/json.h"
#include "store/db/database.h"

namespace tess::app {
namespace {

using namespace testing;

constexpr std::string_view kHint =
    "\n请确认磁盘可写且文件未被其他程序占用。也可以手动把该文件改名后重新启动，应用会创建空库。";

class HostStartupTest : public ::testing::Test {
 protected:
  std::vector<std::string> env() const { return {"HOME=" + home_.path().string()}; }
  fs::path root() const { return home_.path() / "Tessaloom"; }
  fs::path db() const { return root() / kDatabaseFile; }
  fs::path file(const char* name) const { return root() / name; }

  // One start that answers `settings_get_all` and ends at the end of its input; the
  // settings it reported, or null when it failed.
  Json start_and_read_settings(std::vector<std::string>* events = nullptr) {
    HostProcess host(env());
    host.send(R"({"id":1,"cmd":"settings_get_all"})");
    host.close_input();
    Json settings;
    while (std::optional<std::string> line = host.next_line()) {
      Json parsed = Json::parse(*line);
      if (parsed.contains("event")) {
        if (events) events->push_back(parsed.dump());
      } else if (parsed.value("id", 0) == 1) {
        settings = parsed.value("ok", Json());
      }
    }
    EXPECT_EQ(host.wait_exit(), 0) << host.all_stderr();
    return settings;
  }

  struct CheckedStart {
    Json settings;
    std::vector<std::string> events;
  };
  // A start that answers `settings_get_all` and stays until its integrity check has ended,
  // with a pass ("integrity-ok.txt" written for the current file) or a failure (its event),
  // then ends its input: a start whose input ends sooner stops the check instead.
  CheckedStart start_until_checked() {
    Fd changes = watch_root();
    HostProcess host(env());
    host.send(R"({"id":1,"cmd":"settings_get_all"})");
    CheckedStart start;
    std::vector<std::string>& events = start.events;
    while (std::optional<std::string> line = host.next_line()) {
      const Json parsed = Json::parse(*line);
      if (parsed.contains("event")) events.push_back(*line);
      if (parsed.value("id", 0) == 1) {
        start.settings = parsed.value("ok", Json());
        break;
      }
    }
    // The failure's event comes after its marker.
    if (!wait_for_check(changes)) {
      while (std::optional<std::string> line = host.next_line()) {
        events.push_back(*line);
        if (line->find("db:integrity-failed") != std::string::npos) break;
      }
    }
    host.close_input();
    EXPECT_EQ(host.wait_exit(), 0) << host.all_stderr();
    return start;
  }

  // Changes to files in the data root, watched from before a start.
  Fd watch_root() {
    fs::create_directories(root());
    Fd changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    EXPECT_GE(::inotify_add_watch(changes.get(), root().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    return changes;
  }

  // Waits until a start's integrity check has ended: true when it passed ("integrity-ok.txt"
  // written for the current file), false when it failed (its marker) or never ended.
  bool wait_for_check(const Fd& changes) {
    const auto passed = [&] { return read_file(file(kIntegrityOkFile)) == db_fingerprint(db()); };
    while (!passed() && !fs::exists(file(kIntegrityFailedFile))) {
      pollfd ready{changes.get(), POLLIN, 0};
      if (::poll(&ready, 1, 60'000) != 1) {
        ADD_FAILURE() << "the check never ended";
        break;
      }
      char drained[4096];
      while (::read(changes.get(), drained, sizeof drained) > 0) {
      }
    }
    return passed();
  }

  // Runs a start that must fail; its standard error.
  std::string failing_start() {
    HostProcess host(env());
    host.close_input();
    EXPECT_NE(host.wait_exit(), 0);
    EXPECT_TRUE(host.remaining_lines().empty());
    return host.all_stderr();
  }

  std::string full_text(const std::string& message) const {
    return message + "\n\n数据库位置：" + db().string() + std::string(kHint);
  }

  TempDir home_;
};

TEST_F(HostStartupTest, AFreshStartInsertsTheDefaultsAndPassesTheCheck) {
  // Seeding the OCR models from the resource folder switches OCR on at the first start.
  const bool ocr_models_installed =
      fs::exists(fs::path(kHostPath).parent_path() / "ocr" / "det_model.onnx");
  const Json settings = start_until_checked().settings;
  EXPECT_EQ(settings, (Json{{"crash_consent", "false"},
                            {"embed_dim", "384"},
                            {"embed_model", "multilingual-e5-small-onnx-q"},
                            {"embed_provider", "local-onnx"},
                            {"embed_url", "http://127.0.0.1:11434/v1"},
                            {"gateway_url", ""},
                            {"lang", "en"},
                            {"ocr_enabled", ocr_models_installed ? "true" : "false"},
                            {"storage_path", ""},
                            {"theme", "light"},
                            {"trace_consent", "false"}}));
  // The check of this start has passed.
  EXPECT_TRUE(fs::exists(file(kIntegrityOkFile)));
  EXPECT_FALSE(fs::exists(file(kStartupErrorFile)));
  EXPECT_TRUE(corrupt_backups(root()).empty());
}

// The background work of a start waits for its first call to be under way, but not for
// ever: a start that is sent nothing still checks its database.
TEST_F(HostStartupTest, AStartThatIsSentNothingStillChecksItsDatabase) {
  Fd changes = watch_root();
  HostProcess host(env());
  EXPECT_TRUE(wait_for_check(changes));
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0) << host.all_stderr();
  EXPECT_TRUE(host.remaining_lines().empty());
}

// The stacks that only some commands need are loaded by their first use, so that a start and
// its first answer map no more than SQLite and the C++ runtime need. The profile has its
// vault key already, as every start after the first does (making the key hashes its seed).
TEST_F(HostStartupTest, AStartAndItsFirstAnswerLoadNoneOfTheStacksLoadedOnFirstUse) {
  fs::create_directories(root());
  std::ofstream(file("vault.key"), std::ios::binary) << std::string(32, '\x5a');
  HostProcess host(env());
  host.send(R"({"id":1,"cmd":"kb_list","args":{}})");
  std::optional<std::string> answer;
  while ((answer = host.next_line()) && answer->find(R"("id":1)") == std::string::npos) {
  }
  ASSERT_TRUE(answer.has_value()) << host.all_stderr();
  std::ifstream maps("/proc/" + std::to_string(host.pid()) + "/maps");
  std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(mapped.find("tessaloom-host"), std::string::npos);
  for (const char* library :
       {"libcurl.so", "libpoppler", "libtess_pdf.so", "libarchive.so", "libzip.so", "libonig.so",
        "libicuuc.so", "libtess_icu.so", "libopencv_", "libpng16.so", "libjpeg.so", "libwebp.so",
        "libtiff.so", "libpolyclipping.so", "libtess_ocr.so", "libcrypto.so"}) {
    SCOPED_TRACE(library);
    EXPECT_EQ(mapped.find(library), std::string::npos);
  }
}

TEST_F(HostStartupTest, TheIntegrityCheckCarriesDamageAcrossRestarts) {
  ASSERT_FALSE(start_and_read_settings().is_null());
  add_indexed_filler(db());
  EXPECT_TRUE(start_until_checked().events.empty());  // checks the file with the filler
  ASSERT_EQ(read_file(file(kIntegrityOkFile)), db_fingerprint(db()));

  // Damage that keeps the length and the modification time: an unchanged file is not
  // checked again, so nothing notices.
  const auto mtime = fs::last_write_time(db());
  drop_filler_index_record(db());
  fs::last_write_time(db(), mtime);
  ASSERT_EQ(read_file(file(kIntegrityOkFile)), db_fingerprint(db()));
  std::vector<std::string> events;
  ASSERT_FALSE(start_and_read_settings(&events).is_null());
  EXPECT_FALSE(fs::exists(file(kIntegrityFailedFile)));
  EXPECT_TRUE(events.empty());

  // Once the file changes, the check runs, finds the damage and says so.
  fs::last_write_time(db(), mtime + std::chrono::seconds(1));
  events = start_until_checked().events;
  ASSERT_TRUE(fs::exists(file(kIntegrityFailedFile)));
  const std::string detail = read_file(file(kIntegrityFailedFile));
  EXPECT_TRUE(detail.starts_with("*** in database main ***\nPage ")) << detail;
  const std::string notice = "本地数据库未通过完整性检查（" + detail +
                             "）。原文件会在下次启动时备份为 tessaloom.corrupt-<时间>.db "
                             "并重建空库；本次运行仍可继续使用现有数据。";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0]), (Json{{"event", "db:integrity-failed"}, {"payload", notice}}));

  // The next start moves the file aside and starts over.
  const std::string damaged_fingerprint = *db_fingerprint(db());
  const Json after = start_until_checked().settings;
  const std::vector<fs::path> backups = corrupt_backups(root());
  ASSERT_EQ(backups.size(), 1u);
  {
    sqlite::Connection kept = open_raw(backups[0]);  // what the failed check stored
    EXPECT_EQ(query_text(kept, "SELECT value FROM settings WHERE key='db_integrity_failed'"),
              detail);
    EXPECT_EQ(query_text(kept, "SELECT value FROM settings WHERE key='db_recovery_notice'"),
              notice);
  }
  EXPECT_EQ(after["db_recovery_notice"], "本地数据库未通过完整性检查（" + detail +
                                             "），原文件已备份到 " + backups[0].string() +
                                             "，并已重建空库。");
  EXPECT_FALSE(after.contains("db_integrity_failed"));  // a new, empty database
  EXPECT_FALSE(fs::exists(file(kIntegrityFailedFile)));
  // The check of the new file has passed in its place.
  ASSERT_TRUE(fs::exists(file(kIntegrityOkFile)));
  EXPECT_NE(read_file(file(kIntegrityOkFile)), damaged_fingerprint);
}

TEST_F(HostStartupTest, AMarkerOfAnEarlierCheckMovesTheFileWithItsCompanions) {
  ASSERT_TRUE(store::open_database((fs::create_directories(root()), db().string())).ok());
  write_file(file(kIntegrityFailedFile), "row 12 missing from index idx_chunks_kb");
  write_file(root() / "tessaloom.db-wal", "wal of the damaged file");
  write_file(root() / "tessaloom.db-shm", "shm of the damaged file");
  const Json settings = start_and_read_settings();
  const std::vector<fs::path> backups = corrupt_backups(root());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0].string() + "-wal"), "wal of the damaged file");
  EXPECT_EQ(read_file(backups[0].string() + "-shm"), "shm of the damaged file");
  EXPECT_EQ(
      settings["db_recovery_notice"],
      "本地数据库未通过完整性检查（row 12 missing from index idx_chunks_kb），原文件已备份到 " +
          backups[0].string() + "，并已重建空库。");
  EXPECT_FALSE(fs::exists(file(kIntegrityFailedFile)));
}

TEST_F(HostStartupTest, AFileThatIsNoDatabaseIsReplacedByAnEmptyOne) {
  write_file(db(), std::string(12288, '#'));
  write_file(root() / "tessaloom.db-wal", "wal bytes");
  write_file(root() / "tessaloom.db-shm", "shm bytes");
  const Json settings = start_and_read_settings();
  const std::vector<fs::path> backups = corrupt_backups(root());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0]), std::string(12288, '#'));
  EXPECT_EQ(read_file(backups[0].string() + "-wal"), "wal bytes");
  EXPECT_EQ(read_file(backups[0].string() + "-shm"), "shm bytes");
  EXPECT_EQ(settings["db_recovery_notice"],
            "本地数据库无法打开（file is not a database），原文件已备份到 " + backups[0].string() +
                "，并已重建空库。");
  EXPECT_EQ(settings.size(), 12u);  // the defaults and the notice: an empty database
}

TEST_F(HostStartupTest, ALockedDatabaseEndsTheStartAndIsLeftAlone) {
  fs::create_directories(root());
  sqlite::Connection holder = open_raw(db());  // rollback journal: the lock keeps readers out
  exec_ok(holder, "CREATE TABLE mine(a); INSERT INTO mine VALUES('keep me');");
  const std::string bytes = read_file(db());
  exec_ok(holder, "BEGIN EXCLUSIVE");

  const std::string err = failing_start();
  const std::string want =
      full_text("无法打开本地数据库 " + db().string() + "：database is locked");
  EXPECT_NE(err.find("startup: " + want + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to setup app: " + want + "\n"), std::string::npos) << err;
  EXPECT_EQ(read_file(file(kStartupErrorFile)), want);
  exec_ok(holder, "ROLLBACK");
  EXPECT_EQ(read_file(db()), bytes);
  EXPECT_TRUE(corrupt_backups(root()).empty());
}

TEST_F(HostStartupTest, AnUnwritableDataRootEndsTheStart) {
  // A file where the data root should be: no folder, so no start-up error file either.
  write_file(root(), "not a folder");
  const std::string no_root = failing_start();
  EXPECT_NE(no_root.find("Failed to setup app: data_root_create_failed: "), std::string::npos)
      << no_root;
  EXPECT_EQ(read_file(root()), "not a folder");

  // A folder where the database should be: the data root takes the error file.
  fs::remove(root());
  fs::create_directories(db());
  const std::string no_db = failing_start();
  const std::string want =
      full_text("无法打开本地数据库 " + db().string() + "：unable to open database file");
  EXPECT_NE(no_db.find("startup: " + want), std::string::npos) << no_db;
  EXPECT_EQ(read_file(file(kStartupErrorFile)), want);
  EXPECT_TRUE(fs::is_directory(db()));
  EXPECT_TRUE(corrupt_backups(root()).empty());
}

TEST_F(HostStartupTest, AnOlderStoreIsMigratedAndItsUnfinishedWorkClosed) {
  {
    auto conn = store::open_database((fs::create_directories(root()), db().string()));
    ASSERT_TRUE(conn.ok());
    exec_ok(
        *conn,
        "INSERT INTO settings(key, value) VALUES ('embed_provider', 'http'), "
        "('embed_url', 'http://localhost:11435/v1'), ('embed_model', 'qwen3-embedding:0.6b'), "
        "('embed_dim', '1024'), ('lang', 'ja');"
        "INSERT INTO kbs(id, name, created_at, updated_at, ignore_rules) VALUES "
        "('kb', 'k', 't', 't', '.git,node_modules,*.tmp,~$*,*.DS_Store');"
        "INSERT INTO docs(id, kb_id, name, path, doc_type, updated_at, status, progress) VALUES "
        "('d_run', 'kb', 'a', '/a', 'TXT', 't', 'indexing', 55), "
        "('d_done', 'kb', 'b', '/b', 'TXT', 't', 'indexed', 100);"
        "INSERT INTO sessions(id, title, kb_id, created_at, updated_at) VALUES "
        "('s', 't', 'kb', 't', 't');"
        "INSERT INTO messages(id, session_id, role, content, at, degraded_reason) VALUES "
        "('m_empty', 's', 'assistant', '', 't', ''), "
        "('m_reason', 's', 'assistant', '', 't', 'no_api_key');");
  }
  const Json settings = start_and_read_settings();
  EXPECT_EQ(settings["embed_provider"], "local-onnx");
  EXPECT_EQ(settings["embed_url"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(settings["embed_model"], "multilingual-e5-small-onnx-q");
  EXPECT_EQ(settings["embed_dim"], "384");
  EXPECT_EQ(settings["lang"], "ja");
  EXPECT_FALSE(settings.contains("db_recovery_notice"));

  sqlite::Connection conn = open_raw(db());
  EXPECT_EQ(query_text(conn,
                       "SELECT status || '|' || progress || '|' || error FROM docs "
                       "WHERE id='d_run'"),
            "failed|0.0|interrupted: the previous indexing run did not finish; rebuild the index "
            "to retry");
  EXPECT_EQ(query_text(conn, "SELECT status FROM docs WHERE id='d_done'"), "indexed");
  EXPECT_EQ(query_text(conn,
                       "SELECT group_concat(id || '=' || failed, ' ') FROM "
                       "(SELECT id, failed FROM messages ORDER BY id)"),
            "m_empty=1 m_reason=0");
  EXPECT_EQ(query_text(conn, "SELECT ignore_rules FROM kbs WHERE id='kb'"),
            ".git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea,.vscode,*.tmp,*.pyc,"
            "*.pyo,*.log,*.min.js,*.map,~$*,*.DS_Store");
}

TEST_F(HostStartupTest, ASecondLaunchHandsOverAndEndsAtOnce) {
  HostProcess first(env());
  first.send(R"({"id":1,"cmd":"app_info"})");
  ASSERT_TRUE(first.next_line().has_value());  // set up and serving

  HostProcess second(env(), {"/home/someone/report.pdf"});
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(second.remaining_lines().empty());
  EXPECT_TRUE(first.wait_stderr_for("focus of the main window ignored"));

  first.close_input();
  EXPECT_EQ(first.wait_exit(), 0);
  const std::string second_err = second.all_stderr();
  // Ending at once means before any of the setup: no shell was made and no model warmed up.
  EXPECT_EQ(second_err.find("icon of the main window"), std::string::npos) << second_err;
  EXPECT_EQ(second_err.find("embedding:"), std::string::npos) << second_err;
}

// A loopback port whose connections are taken by the kernel and never answered: a request
// to it waits for its client's own time-out.
class UnansweringPort {
 public:
  UnansweringPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_.get(), 16), 0);
    EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length), 0);
    port_ = ntohs(addr.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  Fd fd_;
  int port_ = 0;
};

// The running instance has ended its input and is finishing a call that waits on a peer:
// a launch then is told so, waits for it to end and starts in its place.
TEST_F(HostStartupTest, ALaunchWhileTheRunningOneFinishesStartsAfterIt) {
  UnansweringPort peer;
  HostProcess first(env());
  first.send(R"({"id":1,"cmd":"probe_auth_page","args":{"url":")" + peer.url() + R"("}})");
  first.close_input();
  ASSERT_TRUE(first.wait_stderr_for("calls still running were ended")) << first.all_stderr();

  HostProcess second(env());
  second.send(R"({"id":2,"cmd":"app_info"})");
  std::optional<std::string> answer = second.next_line(std::chrono::seconds(60));
  ASSERT_TRUE(answer.has_value()) << second.all_stderr();
  EXPECT_NE(answer->find(R"("id":2)"), std::string::npos) << *answer;
  EXPECT_NE(second.all_stderr().find("the running instance is finishing its work; starting "
                                     "after it"),
            std::string::npos);
  // The first one had ended before the second answered.
  EXPECT_EQ(::waitpid(first.pid(), nullptr, WNOHANG), first.pid());
  second.close_input();
  EXPECT_EQ(second.wait_exit(), 0);
}

// The running instance is held in one phase of its end, after its input ended: the time of
// its running calls, then the writing of its last answers. A launch in either is told that
// the instance is finishing, waits for it to end, then starts and answers its own calls.
TEST_F(HostStartupTest, ALaunchDuringEitherPhaseOfTheEndWaitsAndIsAnswered) {
  for (const char* phase : {"grace", "flush"}) {
    SCOPED_TRACE(phase);
    TempDir fifos;
    const fs::path fifo = fifos.path() / "hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> held_env = env();
    held_env.push_back(std::string("TESSALOOM_HOST_HOLD_END=") + phase + ":" + fifo.string());
    HostProcess first(held_env);
    first.send(R"({"id":1,"cmd":"app_info"})");
    ASSERT_TRUE(first.next_line().has_value()) << first.all_stderr();
    first.close_input();
    ASSERT_TRUE(first.wait_stderr_for(std::string("end of input: holding ") + phase))
        << first.all_stderr();

    HostProcess second(env());
    second.send(R"({"id":2,"cmd":"app_info"})");
    const bool told = second.wait_stderr_for(
        "the running instance is finishing its work; "
        "starting after it");
    // A writer that comes and goes lets the first one end.
    Fd release(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(release.get(), 0);
    release.close();
    EXPECT_TRUE(told) << second.all_stderr();
    std::optional<std::string> answer = second.next_line(std::chrono::seconds(60));
    ASSERT_TRUE(answer.has_value()) << second.all_stderr();
    EXPECT_NE(answer->find(R"("id":2)"), std::string::npos) << *answer;
    EXPECT_EQ(first.wait_exit(), 0);
    second.close_input();
    EXPECT_EQ(second.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace tess::app
