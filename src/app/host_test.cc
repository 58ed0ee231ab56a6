// Starts the built tessaloom-host in a temporary HOME and talks to it over pipes, as the
// tools that drive it do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/host/host_protocol.h"
#include "app/startup/testing/host_process.h"
#include "app/testing/fifo_release.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/testing/temp_dir.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using tess::testing::TempDir;

// The shared host process, with the answer collection these tests use. A host that stays
// silent for 20 s fails the test instead of only ending the read.
class HostProcess : public testing::HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> env, std::vector<std::string> args = {},
                       std::string program = testing::kHostPath)
      : testing::HostProcess(std::move(env), std::move(args), std::move(program)) {}

  std::optional<std::string> next_line() {
    const auto asked = Clock::now();
    std::optional<std::string> line = testing::HostProcess::next_line(std::chrono::seconds(20));
    if (!line && Clock::now() - asked >= std::chrono::seconds(20)) {
      ADD_FAILURE() << "the host wrote nothing for 20 s";
    }
    return line;
  }

  // Reads lines until an answer for every id has come; returns them by id (dumped id).
  std::map<std::string, Json> answers_for(const std::vector<Json>& ids) {
    std::map<std::string, Json> got;
    while (got.size() < ids.size()) {
      std::optional<std::string> line = next_line();
      if (!line) break;
      Json parsed = Json::parse(*line);
      if (!parsed.contains("id")) continue;  // an event
      got[parsed["id"].dump()] = parsed;
    }
    return got;
  }

  std::string read_stderr() { return all_stderr(); }
};

Json ok_of(const std::map<std::string, Json>& answers, const Json& id) {
  auto it = answers.find(id.dump());
  if (it == answers.end()) {
    ADD_FAILURE() << "no answer for " << id.dump();
    return nullptr;
  }
  EXPECT_TRUE(it->second.contains("ok")) << it->second.dump();
  return it->second.value("ok", Json());
}

Json err_of(const std::map<std::string, Json>& answers, const Json& id) {
  auto it = answers.find(id.dump());
  if (it == answers.end()) {
    ADD_FAILURE() << "no answer for " << id.dump();
    return nullptr;
  }
  EXPECT_TRUE(it->second.contains("err")) << it->second.dump();
  return it->second.value("err", Json());
}

TEST(TessaloomHost, ServesTheStoreCommandsOverJsonLines) {
  TempDir home;
  HostProcess host(
      {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  const std::string root = (home.path() / "Tessaloom").string();

  host.send(R"({"id":1,"cmd":"settings_get_all","args":{}})");
  host.send(R"({"id":"set","cmd":"settings_set","args":{"key":"theme","value":"dark"}})");
  host.send(R"({"id":[3],"cmd":"secret_set","args":{"name":"embed_api_key","value":"sk-é"}})");
  host.send(R"({"id":4,"cmd":"save_preferences","args":{"preferences":{"lang":"ja","a":1}}})");
  host.send(R"({"id":5,"cmd":"app_info"})");
  host.send(R"({"id":6,"cmd":"metrics","args":{}})");
  auto first = host.answers_for({1, "set", Json::array({3}), 4, 5, 6});
  const Json defaults = ok_of(first, 1);  // the setup sequence inserted the defaults
  EXPECT_EQ(defaults.size(), 11u);
  EXPECT_EQ(defaults["theme"], "light");
  EXPECT_EQ(ok_of(first, "set"), nullptr);
  EXPECT_EQ(ok_of(first, Json::array({3})), nullptr);
  EXPECT_EQ(ok_of(first, 4), nullptr);
  const Json info = ok_of(first, 5);
  EXPECT_EQ(info["dataDir"], root);
  EXPECT_EQ(info["dbPath"], root + "/tessaloom.db");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["version"], "0.1.19");
  EXPECT_EQ(ok_of(first, 6)["sizeText"], "0 B");

  // Later calls see what the earlier ones stored.
  host.send(R"({"id":7,"cmd":"settings_get_all"})");
  host.send(R"({"id":8,"cmd":"secret_get","args":{"name":"embed_api_key"}})");
  host.send(R"({"id":9,"cmd":"load_preferences"})");
  auto second = host.answers_for({7, 8, 9});
  Json changed = defaults;
  changed["theme"] = "dark";
  EXPECT_EQ(ok_of(second, 7), changed);
  EXPECT_EQ(ok_of(second, 8), "sk-é");
  EXPECT_EQ(ok_of(second, 9), (Json{{"a", 1}, {"lang", "ja"}}));

  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_TRUE(fs::exists(fs::path(root) / "preferences.json"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "secrets.enc"));
}

TEST(TessaloomHost, AnswersBadLinesAndUnknownCommandsAndGoesOn) {
  TempDir home;
  HostProcess host({"HOME=" + home.path().string()});
  host.send("this is not json");
  std::optional<std::string> bad = host.next_line();
  ASSERT_TRUE(bad.has_value());
  const Json bad_json = Json::parse(*bad);
  EXPECT_TRUE(bad_json["id"].is_null());
  EXPECT_TRUE(bad_json["err"].get<std::string>().starts_with("invalid_request: "));

  host.send(R"({"id":1,"cmd":"KB_LIST","args":{}})");
  host.send(R"({"id":2,"cmd":"metrics","bytes":"AAEC"})");
  host.send(R"({"id":3,"cmd":"secret_get","bytes":"AAEC"})");
  host.send(R"({"id":4,"args":{}})");
  host.send(R"({"id":5,"cmd":"metrics","bytes":"not base64!"})");
  host.send(R"({"id":6,"cmd":"secret_get","args":{}})");
  auto answers = host.answers_for({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(err_of(answers, 1), "Command KB_LIST not found");
  EXPECT_EQ(ok_of(answers, 2)["docCount"], 0);
  EXPECT_EQ(err_of(answers, 3),
            "invalid args `name` for command `secret_get`: command secret_get expected a value "
            "for key name but the IPC call used a bytes payload");
  EXPECT_TRUE(err_of(answers, 4).get<std::string>().starts_with("invalid_request: "));
  EXPECT_TRUE(err_of(answers, 5).get<std::string>().starts_with("invalid_request: "));
  EXPECT_EQ(err_of(answers, 6),
            "invalid args `name` for command `secret_get`: command secret_get missing required "
            "key name");
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

// A client that writes its calls back to back, one line per write, without waiting for the
// answers: the synchronous ones take effect in the order of their lines, so the second of
// two writes to one key is the one that stays, and a read sees the write on the line before.
TEST(TessaloomHost, SynchronousCallsOnConsecutiveLinesTakeEffectInTheirOrder) {
  TempDir home;
  HostProcess host({"HOME=" + home.path().string()});
  constexpr int kBatches = 5;
  constexpr int kRoundsPerBatch = 200;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<Json> ids;
    for (int r = 0; r < kRoundsPerBatch; ++r) {
      const std::string round = std::to_string(batch * kRoundsPerBatch + r);
      for (const char* step : {"a", "b"}) {
        const Json id = round + step;
        host.send(json_text(Json{{"id", id},
                                 {"cmd", "settings_set"},
                                 {"args", {{"key", "k"}, {"value", step + round}}}}));
        ids.push_back(id);
      }
      const Json get = round + "get";
      host.send(json_text(Json{{"id", get}, {"cmd", "settings_get_all"}}));
      ids.push_back(get);
    }
    const auto answers = host.answers_for(ids);
    int stale = 0;
    for (int r = 0; r < kRoundsPerBatch; ++r) {
      const std::string round = std::to_string(batch * kRoundsPerBatch + r);
      EXPECT_EQ(ok_of(answers, round + "a"), nullptr);
      EXPECT_EQ(ok_of(answers, round + "b"), nullptr);
      if (ok_of(answers, round + "get").value("k", "") != "b" + round) ++stale;
    }
    EXPECT_EQ(stale, 0) << "batch " << batch;
  }
  host.send(R"({"id":"last","cmd":"settings_get_all"})");
  const auto last = host.answers_for({"last"});
  EXPECT_EQ(ok_of(last, "last").value("k", ""),
            "b" + std::to_string(kBatches * kRoundsPerBatch - 1));
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(TessaloomHost, EndOfInputEndsTheHostWhileACallWaitsOnASilentPeer) {
  http::testing::SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  TempDir home;
  HostProcess host({"HOME=" + home.path().string()});
  host.send(json_text(Json{{"id", 1},
                           {"cmd", "settings_set"},
                           {"args", {{"key", "gateway_url"}, {"value", silent.url("")}}}}));
  host.send(R"({"id":2,"cmd":"settings_set","args":{"key":"crash_consent","value":"true"}})");
  auto set = host.answers_for({1, 2});
  EXPECT_EQ(ok_of(set, 1), nullptr);
  EXPECT_EQ(ok_of(set, 2), nullptr);

  host.send(R"({"id":"stalled","cmd":"crash_report","args":{"message":"boom"}})");
  ASSERT_TRUE(silent.wait_for_connections(1));
  host.close_input();
  // The peer is still silent: the answer can only come from the host giving up on it.
  auto answers = host.answers_for({"stalled"});
  EXPECT_EQ(err_of(answers, "stalled"),
            "host_exiting: the input ended while the call was still running");
  silent.stop();
  EXPECT_EQ(host.wait_exit(), 0);
}

// A host that can start no more threads (its user's process limit lowered below what runs
// once it is up): every call is still answered, the ones whose task gets no thread with the
// reason, and the end of input ends it with status 0.
TEST(TessaloomHost, WithoutThreadsToStartEveryCallIsAnsweredAndTheEndIsClean) {
  TempDir home;
  std::vector<std::string> args;
  std::string program = testing::kHostPath;
  if (::geteuid() == 0) {
    // Root's threads are not counted against the limit: the host runs as nobody.
    ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    program = "/usr/bin/setpriv";
  }
  HostProcess host({"HOME=" + home.path().string()}, args, program);
  host.send(R"({"id":"up","cmd":"app_info"})");
  ASSERT_FALSE(host.answers_for({"up"}).empty()) << host.read_stderr();
  // Set from a process of the host's own user, which may lower its limits.
  const pid_t setter = ::fork();
  ASSERT_GE(setter, 0);
  if (setter == 0) {
    const rlimit none{0, 0};
    if (::geteuid() == 0 &&
        (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(2);
    }
    ::_exit(::prlimit(host.pid(), RLIMIT_NPROC, &none, nullptr) == 0 ? 0 : 1);
  }
  int set_status = 0;
  ASSERT_EQ(::waitpid(setter, &set_status, 0), setter);
  ASSERT_TRUE(WIFEXITED(set_status) && WEXITSTATUS(set_status) == 0) << "the limit was not set";

  std::vector<Json> ids;
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    host.send(R"({"id":"scan)" + n +
              R"(","cmd":"kb_scan_preview","args":{"id":"none","path":"/"}})");
    host.send(R"({"id":"get)" + n + R"(","cmd":"settings_get_all"})");
    ids.push_back("scan" + n);
    ids.push_back("get" + n);
  }
  host.close_input();
  const auto answers = host.answers_for(ids);
  EXPECT_EQ(answers.size(), ids.size());
  for (const auto& [id, answer] : answers) {
    if (answer.contains("err") &&
        answer["err"].get<std::string>().starts_with("task not started")) {
      EXPECT_NE(answer["err"].get<std::string>().find("no thread can be started"),
                std::string::npos);
    }
  }
  for (int i = 0; i < 20; ++i) ok_of(answers, "get" + std::to_string(i));
  EXPECT_EQ(host.wait_exit(), 0) << host.read_stderr();
}

TEST(TessaloomHost, AFailedSetupIsReportedAndExitsNonZero) {
  HostProcess host({});  // no HOME and no USERPROFILE: there is no data root
  host.close_input();
  EXPECT_FALSE(host.next_line().has_value());
  EXPECT_NE(host.wait_exit(), 0);
  const std::string err = host.read_stderr();
  EXPECT_NE(err.find("Failed to setup app: data_root_unresolved"), std::string::npos) << err;
}

TEST(TessaloomHost, ASecondHostOnTheSameDataRootIsASecondInstance) {
  // The same data root reached through a symbolic link to HOME, and from a session with
  // another runtime folder: either way the second host must not serve on that data root
  // beside the first, and HOME need not exist before the first start.
  TempDir base;
  const fs::path home = base.path() / "home";
  fs::create_directories(base.path() / "run1");
  fs::create_directories(base.path() / "run2");
  fs::create_directory_symlink(home, base.path() / "home-link");
  HostProcess first(
      {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (base.path() / "run1").string()});
  first.send(R"({"id":1,"cmd":"metrics"})");
  ASSERT_EQ(ok_of(first.answers_for({1}), 1)["docCount"], 0);

  for (const auto& [home_text, run] : {std::pair{(base.path() / "home-link").string(), "run1"},
                                       std::pair{home.string(), "run2"}}) {
    SCOPED_TRACE(home_text + " " + run);
    HostProcess second({"HOME=" + home_text, "XDG_RUNTIME_DIR=" + (base.path() / run).string()});
    // A second instance hands over and ends without reading its input; one that serves
    // would wait for input and stay silent.
    EXPECT_FALSE(second.next_line().has_value());
    second.close_input();
    EXPECT_EQ(second.wait_exit(), 0);
  }
  first.send(R"({"id":2,"cmd":"metrics"})");
  EXPECT_EQ(ok_of(first.answers_for({2}), 2)["docCount"], 0);
  first.close_input();
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(TessaloomHost, TheStartThatMigratesTheDataRootStaysTheOnlyInstance) {
  // The first start after a migration puts a new data root folder in the place of the one
  // it locked; a later launch, from this session or another, must still meet its lock.
  TempDir base;
  const fs::path home = base.path() / "home";
  const fs::path legacy = base.path() / "local" / "Tessaloom";
  fs::create_directories(legacy);
  std::ofstream(legacy / "device.id") << "0f3c2a5e-legacy";
  fs::create_directories(base.path() / "run1");
  fs::create_directories(base.path() / "run2");
  const auto env = [&](const char* run) {
    return std::vector<std::string>{"HOME=" + home.string(),
                                    "LOCALAPPDATA=" + (base.path() / "local").string(),
                                    "XDG_RUNTIME_DIR=" + (base.path() / run).string()};
  };
  HostProcess first(env("run1"));
  first.send(R"({"id":1,"cmd":"metrics"})");
  ASSERT_EQ(ok_of(first.answers_for({1}), 1)["docCount"], 0);
  ASSERT_TRUE(fs::exists(home / "Tessaloom" / "migration.json"));

  for (const char* run : {"run1", "run2"}) {
    SCOPED_TRACE(run);
    HostProcess second(env(run));
    EXPECT_FALSE(second.next_line().has_value());
    second.close_input();
    EXPECT_EQ(second.wait_exit(), 0);
  }
  first.close_input();
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(TessaloomHost, FifosAndEndlessFilesAreRefusedWithoutWaiting) {
  TempDir home;
  const fs::path fifo = home.path() / "notes.txt";
  const fs::path backup = home.path() / "backup.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
  HostProcess host({"HOME=" + home.path().string()});
  testing::FifoRelease release({fifo, backup});

  const auto read_text = [](const std::string& path) { return Json{{"path", path}}; };
  host.send(
      json_text(Json{{"id", 1}, {"cmd", "file_read_text"}, {"args", read_text(fifo.string())}}));
  host.send(
      json_text(Json{{"id", 2}, {"cmd", "kb_import"}, {"args", {{"path", backup.string()}}}}));
  // Standard input is the command stream itself.
  host.send(
      json_text(Json{{"id", 3}, {"cmd", "file_read_text"}, {"args", read_text("/dev/stdin")}}));
  host.send(json_text(
      Json{{"id", 4}, {"cmd", "file_read_text"}, {"args", read_text("/proc/self/fd/0")}}));
  host.send(
      json_text(Json{{"id", 5}, {"cmd", "file_read_text"}, {"args", read_text("/dev/zero")}}));
  host.send(R"({"id":6,"cmd":"metrics"})");
  auto answers = host.answers_for({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(err_of(answers, 1), "Not a regular file (FIFO)");
  EXPECT_EQ(err_of(answers, 2), "kb_import_read: Not a regular file (FIFO)");
  EXPECT_EQ(err_of(answers, 3), "Not a regular file (FIFO)");
  EXPECT_EQ(err_of(answers, 4), "Not a regular file (FIFO)");
  EXPECT_EQ(err_of(answers, 5), "Not a regular file (character device)");
  EXPECT_EQ(ok_of(answers, 6)["docCount"], 0);
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

std::string nested(size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(TessaloomHost, DeepOrOverlongLinesAreRefusedAndTheHostServesOn) {
  TempDir home;
  HostProcess host({"HOME=" + home.path().string()});
  const auto answer = [&](const std::string& line) {
    host.send(line);
    std::optional<std::string> got = host.next_line();
    return got ? Json::parse(*got) : Json();
  };
  const std::string too_deep = "invalid_request: invalid JSON: nested deeper than 128 levels";
  std::string zeros = "0";
  for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
  struct Case {
    std::string line;
    Json want_err;
  };
  const std::vector<Case> cases = {
      {R"({"id":)" + nested(100000) + R"(,"cmd":"metrics"})", too_deep},
      {R"({"id":1,"cmd":"feedback_set","args":{"payload":)" + nested(100000) + "}}", too_deep},
      {R"({"id":2,"cmd":"save_preferences","args":{"preferences":)" + nested(100000) + "}}",
       too_deep},
      {R"({"id":3,"cmd":"save_preferences","args":{"preferences":)" + nested(10000) + "}}",
       too_deep},
      // Within the depth limit, but far too large once written out.
      {R"({"id":4,"cmd":"save_preferences","args":{"preferences":[")" + std::string(2 << 20, 'x') +
           R"("]}})",
       "preferences_too_large: the preferences take more than 1 MiB"},
      // Short values are counted, whatever the length of the line: here a million and five.
      {R"({"id":8,"cmd":"metrics","args":{"pad":[)" + zeros + "]}}",
       "invalid_request: invalid JSON: more than 1000000 values in one text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    const Json got = answer(c.line);
    ASSERT_TRUE(got.contains("err")) << got.dump().substr(0, 200);
    EXPECT_EQ(got["err"], c.want_err);
  }
  // A line longer than the limit is answered without being kept whole, and the next line
  // is served.
  const Json overlong =
      answer(R"({"id":5,"cmd":"metrics","args":{"pad":")" + std::string(65 << 20, 'y') + R"("}})");
  EXPECT_EQ(overlong["err"], "invalid_request: the line is longer than 64 MiB");
  EXPECT_TRUE(overlong["id"].is_null());

  EXPECT_EQ(answer(R"({"id":6,"cmd":"save_preferences","args":{"preferences":)" + nested(100) +
                   "}}")["ok"],
            nullptr);
  EXPECT_EQ(answer(R"({"id":7,"cmd":"metrics"})")["ok"]["docCount"], 0);
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_LT(fs::file_size(home.path() / "Tessaloom" / "preferences.json"), 1u << 20);
}

TEST(HostProtocol, ParsesRequestsAndWritesLines) {
  auto parsed = parse_host_request(R"({"id":{"n":1},"cmd":"metrics","bytes":"AAE="})");
  ASSERT_TRUE(std::holds_alternative<HostRequest>(parsed));
  const HostRequest& request = std::get<HostRequest>(parsed);
  EXPECT_EQ(request.id, (Json{{"n", 1}}));
  EXPECT_EQ(request.cmd, "metrics");
  EXPECT_EQ(request.payload.bytes(), (std::vector<uint8_t>{0, 1}));

  auto no_args = parse_host_request(R"({"cmd":"metrics"})");
  ASSERT_TRUE(std::holds_alternative<HostRequest>(no_args));
  EXPECT_TRUE(std::get<HostRequest>(no_args).id.is_null());
  EXPECT_EQ(std::get<HostRequest>(no_args).payload.args(), Json::object());

  for (const char* bad :
       {"[1]", R"({"id":2,"cmd":7})", R"({"id":2,"cmd":"x","args":{},"bytes":""})",
        R"({"id":2,"cmd":"x","bytes":5})", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(std::holds_alternative<HostRequestError>(parse_host_request(bad)));
  }
  auto with_id = parse_host_request(R"({"id":2,"cmd":7})");
  EXPECT_EQ(std::get<HostRequestError>(with_id).id, 2);

  EXPECT_EQ(answer_line("a", platform::InvokeAnswer{true, "[1]"}), R"({"id":"a","ok":[1]})");
  EXPECT_EQ(answer_line(nullptr, platform::InvokeAnswer{false, R"("no")"}),
            R"({"id":null,"err":"no"})");
  EXPECT_EQ(event_line("index:done", R"({"indexed":1})"),
            R"({"event":"index:done","payload":{"indexed":1}})");
}

// Everything read from `fd` until the write end closes.
std::string read_to_end(int fd) {
  std::string all;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

// Lines come whole however their bytes are cut, and a line past the limit is refused whether
// its line break comes in the same feed or a later one.
TEST(HostProtocol, LinesAreSplitAsTheirBytesComeWithinTheLimit) {
  struct Case {
    std::vector<std::string> feeds;
    bool end;
    std::vector<std::string> want;  // "<too long>" for a line past the limit
  };
  // The limit is 8 bytes.
  const std::vector<Case> cases = {
      {{"a\nb", "c\n"}, false, {"a", "bc"}},
      {{"x\n\n"}, false, {"x", ""}},
      {{"part"}, false, {}},
      {{"last"}, true, {"last"}},
      {{""}, true, {}},
      {{"12345678\n"}, false, {"12345678"}},
      {{"0123456789", "01", "23\nok\n"}, false, {"<too long>", "ok"}},
      {{"ab\n0123456789", "7\ncd"}, true, {"ab", "<too long>", "cd"}},
      {{"0123456789"}, true, {"<too long>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.feeds));
    LineSplitter splitter(8);
    std::vector<std::string> got;
    const auto drain = [&] {
      while (std::optional<InputLine> line = splitter.take()) {
        got.push_back(line->too_long ? "<too long>" : line->text);
      }
    };
    for (const std::string& feed : c.feeds) {
      splitter.feed(feed);
      drain();
    }
    if (c.end) splitter.end();
    drain();
    EXPECT_EQ(got, c.want);
  }
}

// A burst of lines from several threads, far more than the pipe holds while its reader lags,
// arrives whole: every line once, each thread's lines in the order it wrote them, also where
// answers written by their own threads meet event lines queued for the writer's.
TEST(HostProtocol, ABurstOfLinesArrivesCompleteAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 5000;
  std::string got;
  std::thread reader([&] { got = read_to_end(fds[0]); });
  {
    LineWriter out(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&out, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          std::string line =
              event_line("index:progress", json_text(OrderedJson{{"t", t}, {"i", i}}));
          if (t % 2 == 1 && i % 3 == 0) {
            out.write_answer(std::move(line));
          } else {
            out.write_line(std::move(line));
          }
        }
      });
    }
    for (std::thread& w : writers) w.join();
  }  // the writer writes what is queued before it goes
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::vector<int> next(kThreads, 0);
  size_t lines = 0;
  size_t at = 0;
  while (at < got.size()) {
    const size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line without its break";
    const Json line = Json::parse(got.substr(at, end - at));
    ASSERT_EQ(line["event"], "index:progress");
    const int t = line["payload"]["t"].get<int>();
    ASSERT_EQ(line["payload"]["i"].get<int>(), next[t]) << "thread " << t;
    ++next[t];
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, size_t{kThreads} * kLinesEach);
}

// A pipe for one LineWriter, both ends closed when it goes.
struct LinePipe {
  LinePipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~LinePipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // What one read of the pipe gives: it blocks for the first bytes unless `now`, which fails
  // the test when none are there yet.
  std::string read(bool now) {
    if (now) {
      EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    }
    char buf[64];
    ssize_t n = -1;
    do {
      n = ::read(fds[0], buf, sizeof buf);
    } while (n < 0 && errno == EINTR && !now);
    EXPECT_GT(n, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  int fds[2] = {-1, -1};
};

// A line queued on its own goes out without a flush and without waiting for more lines.
TEST(HostProtocol, ALineAloneIsWrittenWithoutAFlush) {
  LinePipe pipe;
  LineWriter out(pipe.fds[1]);
  out.write_line("alone");
  EXPECT_EQ(pipe.read(false), "alone\n");  // blocks until the writer's thread has written
}

// An answer with nothing ahead of it is in the pipe once write_answer returns.
TEST(HostProtocol, AnAnswerAloneIsWrittenBeforeItsCallReturns) {
  LinePipe pipe;
  LineWriter out(pipe.fds[1]);
  for (const char* answer : {"first", "second"}) {
    out.write_answer(answer);
    EXPECT_EQ(pipe.read(true), std::string(answer) + "\n");
  }
}

// flush returns only once the lines queued before it can be read.
TEST(HostProtocol, FlushReturnsOnceTheQueuedLinesAreWritten) {
  LinePipe pipe;
  LineWriter out(pipe.fds[1]);
  for (const char* line : {"one", "two", "three"}) out.write_line(line);
  out.flush();
  EXPECT_EQ(pipe.read(true), "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace tess::app
