/*
 * Drives whole update runs against a local TLS server and checks the result, the progress events,
 * the installed tree and the busy flag. A test sets the members that script the server, usually
 * through offer(), then calls run(), which returns when the run has ended. The handlers answer
 * from those members on server threads, so the manifest and the release are guarded by mu_.
 * Progress events come back through the fake shell, which also paces a download sent in chunks.
 * TearDown() wakes stalled handlers before it destroys the server.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/recorded_event.h"
#include "platform/updater/testing/release_fixture.h"
#include "telemetry/testing/telemetry_fixture.h"
#include "telemetry/update_commands.h"

namespace tess::telemetry {
namespace {

namespace fs = std::filesystem;
namespace fixture = platform::updater::testing;

// The update path with its placeholders filled for one platform and version: linux, x86_64 and
// 0.1.19. A new package version needs a new constant here, or the queries match no handler.
constexpr char kQueryPath[] = "/api/v1/updates/linux/x86_64/0.1.19";

class UpdateRunTest : public testing::TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    ASSERT_FALSE(dir_.path().empty());
    server_.emplace(dir_.path());
    key_ = fixture::make_key_pair(dir_.path(), "release");
    ASSERT_FALSE(key_.pubkey.empty()) << "minisign could not make a key pair";
    server_->server().Get(kQueryPath, [this](const httplib::Request& req, httplib::Response& res) {
      // Stalling comes before the lock, since a silent answer waits until TearDown() and would
      // keep mu_ from offer() and from later queries. A stalled query is therefore not counted in
      // queries_.
      if (query_stall_ != Stall::kNone) return stall(res, query_stall_);
      std::lock_guard lock(mu_);
      ++queries_;
      product_ = req.get_header_value("X-Tessaloom-Product");
      // The wait happens with mu_ held, so while the gate is closed nothing else may need mu_: a
      // call to offer() would block until the gate opens.
      if (query_gate_) query_gate_->wait();
      if (manifest_chunked_) {
        res.set_chunked_content_provider(
            "application/json", [this](size_t offset, httplib::DataSink& sink) {
              // The provider runs after the handler has returned and released mu_, so it takes the
              // lock itself for each piece.
              std::lock_guard inner(mu_);
              if (offset >= manifest_.size()) {
                sink.done();
                return true;
              }
              // Pieces of at most 64 KiB: 10 MiB of notes plus the JSON around them would take 161
              // writes. A failed write ends the answer.
              return sink.write(manifest_.data() + offset,
                                std::min<size_t>(64 << 10, manifest_.size() - offset));
            });
        return;
      }
      // An empty manifest stands for no release and gives 204 whatever manifest_status_ says. That
      // status applies only to a body sent with its length.
      if (manifest_.empty()) {
        res.status = 204;
      } else {
        res.set_content(manifest_, "application/json");
        res.status = manifest_status_;
      }
    });
    server_->server().Get("/releases/release.bin",
                          [this](const httplib::Request&, httplib::Response& res) {
                            ++downloads_;
                            if (download_stall_ != Stall::kNone) return stall(res, download_stall_);
                            serve_release(res);
                          });
    ASSERT_GT(server_->start(), 0);
    set_gateway(server_->base() + "/api/v1");
    options_.pubkey = key_.pubkey;
    options_.ca_file = server_->ca_file();
    options_.packaged = [] { return false; };
    // Records the path instead of replacing the test process, so an empty restarted_ means that no
    // restart was asked for.
    options_.restart = [this](const fs::path& exe) {
      restarted_ = exe;
      return ok_status();
    };
    prefix_ = installed_prefix(dir_.path() / "prefix");
  }
  void TearDown() override {
    // Whatever way the run ended, the busy flag is free again.
    EXPECT_FALSE(update_in_progress());
    {
      // A silent handler waits without a time limit, so it must be woken before the server is
      // destroyed. The flag changes under stall_mu_, so a handler between its check and its wait
      // cannot miss it.
      std::lock_guard lock(stall_mu_);
      stalls_released_ = true;
    }
    stall_cv_.notify_all();
    server_.reset();
  }

  enum class Stall { kNone, kSilent, kTrickle };
  // Answers nothing at all, or one byte every half second, until the test ends.
  void stall(httplib::Response& res, Stall how) {
    if (how == Stall::kSilent) {
      std::unique_lock lock(stall_mu_);
      stall_cv_.wait(lock, [this] { return stalls_released_; });
      return;
    }
    res.set_chunked_content_provider(
        "application/octet-stream", [this](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stall_mu_);
          // True means the test is ending, and returning false breaks off the answer. A timeout
          // sends one more byte, about two bytes a second, far under the 1024 set in
          // short_limits().
          if (stall_cv_.wait_for(lock, std::chrono::milliseconds(500),
                                 [this] { return stalls_released_; })) {
            return false;
          }
          return sink.write("{", 1);
        });
  }
  // The limits of the stall tests: a second without progress instead of half a minute.
  void short_limits() {
    options_.connect_timeout = std::chrono::seconds(1);
    options_.low_speed = http::LowSpeedLimit{1024, std::chrono::seconds(1)};
  }
  // A prefix with the running tree and "current" naming it, which the run updates from now.
  fs::path installed_prefix(const fs::path& prefix) {
    fs::create_directories(prefix / "tessaloom-0.1.19");
    // create_symlink() throws when the link exists, so a prefix can be set up only once.
    fs::create_symlink("tessaloom-0.1.19", prefix / "current");
    options_.installation_dir = prefix / "tessaloom-0.1.19";
    return prefix;
  }
  // Every name under `dir`, links not followed.
  static std::vector<std::string> names_under(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(e.path().lexically_relative(dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Offers `version` with the release bytes and the signature given.
  void offer(const std::string& version, std::string bytes, const std::string& signature,
             const std::string& notes_member = R"("notes":"Fixes",)") {
    // The JSON is pasted together without escaping, so the arguments must need none. The notes
    // member brings its own comma, and an empty argument leaves the member out.
    std::lock_guard lock(mu_);
    release_ = std::move(bytes);
    manifest_ = R"({"version":")" + version + R"(",)" + notes_member +
                R"("pub_date":"2026-12-01T00:00:00Z","url":")" + server_->base() +
                R"(/releases/release.bin","signature":")" + signature + R"("})";
  }
  // Signs `bytes` as the release file of `signed_version`.
  std::string signed_as(const std::string& bytes, const std::string& signed_version,
                        const fixture::KeyPair& key) {
    // The file name is the one place where signed_version enters. A signature made for 0.1.21 over
    // the bytes of 0.1.20 thus fits the bytes but names another version.
    const fs::path file = dir_.path() / ("tessaloom-" + signed_version + ".tar.gz");
    fixture::write_file(file, bytes);
    return fixture::sign_file(key, file);
  }

  void serve_release(httplib::Response& res) {
    // A copy taken under the lock, because the provider below runs after this function has
    // returned and reads it without mu_.
    std::string bytes;
    {
      std::lock_guard lock(mu_);
      bytes = release_;
    }
    if (chunks_.empty()) {
      res.set_content(bytes, "application/octet-stream");
      return;
    }
    // One chunk at a time: the next goes out once the run has reported the previous one, so
    // the client receives them as separate pieces.
    const bool chunked = !announce_length_;
    // One call sends every chunk. For {100, 200, 50} the first goes out at once, the second waits
    // for the event of 100 bytes and the third for that of 300. Without an event in five seconds
    // the transfer is broken off.
    auto provider = [this, bytes, chunked](size_t offset, httplib::DataSink& sink) {
      size_t sent = 0;
      for (size_t i = 0; i < chunks_.size(); ++i) {
        if (i > 0 && !shell_.wait_for_event("update:progress", std::chrono::seconds(5))) {
          return false;
        }
        sink.write(bytes.data() + offset + sent, chunks_[i]);
        sent += chunks_[i];
      }
      // A provider of announced length ends with its last byte.
      if (chunked) sink.done();
      return true;
    };
    if (announce_length_) {
      res.set_content_provider(bytes.size(), "application/octet-stream",
                               [provider](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provider(offset, sink);
                               });
    } else {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [provider](size_t offset, httplib::DataSink& sink) { return provider(offset, sink); });
    }
  }

  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& event : shell_.events()) {
      if (event.name == "update:progress") out.push_back(to_compact(event.payload));
    }
    return out;
  }

  Result<Json> run() { return update_run_with(shell_, *state_, options_); }

  fixture::TempDir dir_;
  std::optional<fixture::TlsServer> server_;
  fixture::KeyPair key_;
  platform::testing::FakeShell shell_;
  UpdateRunOptions options_;
  std::optional<fs::path> restarted_;
  fs::path prefix_;  // the installation the runs update, unless a test names another

  // Guards manifest_ and release_, and also product_ and queries_ while a handler writes them. It
  // is not recursive, so offer() must not be called with it held.
  std::mutex mu_;
  std::string manifest_;
  std::string release_;
  std::string product_;
  int queries_ = 0;
  std::atomic<int> downloads_{0};
  // Sizes of the pieces of a paced download; when empty, the release goes out in one go. They must
  // add up to the length of release_, because serve_release() reads that many bytes and an
  // announced length has to be met.
  std::vector<size_t> chunks_;
  bool announce_length_ = true;
  http::testing::Gate* query_gate_ = nullptr;
  bool manifest_chunked_ = false;
  int manifest_status_ = 200;
  std::atomic<Stall> query_stall_{Stall::kNone};
  std::atomic<Stall> download_stall_{Stall::kNone};
  std::mutex stall_mu_;
  std::condition_variable stall_cv_;
  bool stalls_released_ = false;
};

TEST_F(UpdateRunTest, NoReleaseGivesOnlyTheCurrentVersion) {
  Result<Json> result = run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(to_compact(*result), R"({"current":"0.1.19","hasUpdate":false})");
  EXPECT_EQ(queries_, 1);
  EXPECT_EQ(product_, "tessaloom");
}

TEST_F(UpdateRunTest, OlderOrEqualReleasesAreNotDownloaded) {
  // Without a notes member in the manifest the result reports notes as an empty string. An older
  // release still appears as latest, unlike an equal one below.
  offer("0.1.18", "x", "unused", "");
  Result<Json> result = run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(to_compact(*result),
            R"({"current":"0.1.19","hasUpdate":false,"latest":"0.1.18","notes":""})");

  // The release that runs already is no release at all, also written with a "v".
  for (const char* version : {"0.1.19", "v0.1.19"}) {
    SCOPED_TRACE(version);
    offer(version, "x", "unused");
    result = run();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(to_compact(*result), R"({"current":"0.1.19","hasUpdate":false})");
  }
  EXPECT_EQ(downloads_, 0);
  EXPECT_TRUE(progress().empty());
}

TEST_F(UpdateRunTest, ProgressCountsAddUpWithAndWithoutAnnouncedLength) {
  const std::string bytes(350, 'r');
  offer("0.1.20", bytes, signed_as(bytes, "0.1.20", key_));
  chunks_ = {100, 200, 50};
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with length" : "chunked");
    announce_length_ = announced;
    // The server paces its chunks by the events it has not seen yet.
    while (shell_.wait_for_event("update:progress", std::chrono::milliseconds(0))) {
    }
    // progress() still holds the events of earlier rounds, so the second round is compared from
    // index 4 on.
    const size_t before = progress().size();
    Result<Json> result = run();
    // The bytes verify but are no release archive: the install step refuses them.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "update_install_failed");
    const std::vector<std::string> all = progress();
    const std::vector<std::string> events(all.begin() + static_cast<long>(before), all.end());
    const std::string total = announced ? "350" : "null";
    // The counts are running sums: 100, 100 + 200 = 300, 300 + 50 = 350. The fourth event comes
    // after the signature check and gives the bytes received as the total, even when no length was
    // announced.
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"downloaded":100,"total":)" + total + "}",
                          R"({"downloaded":300,"total":)" + total + "}",
                          R"({"downloaded":350,"total":)" + total + "}",
                          R"({"downloaded":350,"total":350})",
                      }));
  }
  EXPECT_FALSE(restarted_.has_value());
}

TEST_F(UpdateRunTest, SignatureFailuresStopBeforeInstalling) {
  const std::string bytes = fixture::read_file(fixture::make_release(dir_.path(), "0.1.20"));
  const fixture::KeyPair other = fixture::make_key_pair(dir_.path(), "other");
  std::string tampered = bytes;
  // Flips one bit and keeps the length, so the byte counts expected below fit this case too.
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string signature;
    std::string detail;
  };
  // The third signature fits both the bytes and the key, so the version it names is all that is
  // wrong with it.
  const Case cases[] = {
      {"tampered archive", tampered, signed_as(bytes, "0.1.20", key_), "signature_invalid"},
      {"another key", bytes, signed_as(bytes, "0.1.20", other), "signature_invalid"},
      {"another version", bytes, signed_as(bytes, "0.1.21", key_), "signature_version_mismatch"},
      {"not Base64", bytes, "not*base64!", "signature_base64"},
      {"not text", bytes, fixture::base64_of("\xff\xfe untrusted"), "signature_not_text"},
  };
  // Served without a length, so every event of the download carries "total":null and only
  // a closing event would carry a number.
  announce_length_ = false;
  chunks_ = {bytes.size()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = progress().size();
    offer("0.1.20", c.bytes, c.signature);
    Result<Json> result = run();
    ASSERT_FALSE(result.ok());
    // rfind() with position 0 matches at the start only, so this checks the prefix and leaves the
    // tail of the message free.
    EXPECT_EQ(result.error().message().rfind("update_signature_failed: " + c.detail + ": ", 0), 0u)
        << result.error().message();
    // The release arrived, and no closing event followed the failed check.
    const std::vector<std::string> events = progress();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events.back(),
              R"({"downloaded":)" + std::to_string(c.bytes.size()) + R"(,"total":null})");
    for (size_t i = before; i < events.size(); ++i) {
      EXPECT_NE(events[i].find(R"("total":null)"), std::string::npos) << events[i];
    }
    EXPECT_FALSE(restarted_.has_value());
  }
}

TEST_F(UpdateRunTest, MissingKeyIsASignatureFailureBeforeTheDownload) {
  options_.pubkey = "";
  offer("0.1.20", "x", "unused");
  Result<Json> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("update_signature_failed: key_invalid: ", 0), 0u)
      << result.error().message();
  EXPECT_EQ(downloads_, 0);
}

TEST_F(UpdateRunTest, ServerUrlMustBeHttps) {
  // The scheme has to be written in lowercase, and an address with nothing after the scheme is
  // refused too.
  for (const char* url : {"", "http://127.0.0.1:1", "HTTPS://example.test", " https://"}) {
    SCOPED_TRACE(url);
    set_gateway(url);
    Result<Json> result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "update_endpoint_unavailable: Update manifests require an HTTPS server URL");
    EXPECT_FALSE(update_in_progress());
  }
  EXPECT_EQ(queries_, 0);
}

TEST(UpdateEndpointUrl, OnlyHttpsBasesGetTheUpdatePath) {
  const std::string path = "/api/v1/updates/{{target}}/{{arch}}/{{current_version}}";
  struct Case {
    std::string base;
    std::optional<std::string> endpoint;
  };
  // Blanks at both ends go first, Unicode ones included, then the slashes at the end. The
  // placeholders stay in the result, as the function fills in nothing.
  const Case cases[] = {
      {"https://h.test", "https://h.test" + path},
      {" https://h.test/base// ", "https://h.test/base" + path},
      {"\xE3\x80\x80https://h.test/\xC2\xA0", "https://h.test" + path},
      {"https://h", "https://h" + path},
      {"https://", std::nullopt},
      {"http://h.test", std::nullopt},
      {"HTTPS://h.test", std::nullopt},
      {"h.test", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(update_endpoint_url(c.base), c.endpoint);
  }
}

// The steps share one fixture and build on one another: the gateway is put right before the
// second, and the manifest broken in the third stays for the fourth.
TEST_F(UpdateRunTest, OtherFailuresKeepTheirCodes) {
  // An address the URL parser refuses.
  set_gateway("https://[::1");
  Result<Json> invalid = run();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().code(), "update_endpoint_invalid") << invalid.error().message();
  set_gateway(server_->base());

  // A download answered with an unsuccessful status.
  offer("0.1.20", "x", "unused");
  {
    std::lock_guard lock(mu_);
    // The count 21 is the length of the old path. The new one has no handler here, so the download
    // gets an error status. offer() locks mu_ itself and so has to come before this lock.
    manifest_.replace(manifest_.find("/releases/release.bin"), 21, "/releases/missing.bin");
  }
  Result<Json> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "update_download_failed") << result.error().message();

  // A query the endpoint cannot answer.
  {
    std::lock_guard lock(mu_);
    manifest_ = "{not json";
  }
  result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "update_check_failed") << result.error().message();

  // A certificate the updater does not trust.
  options_.ca_file = (dir_.path() / "release.pub").string();
  // The manifest is still no JSON, so http_tls in the message also shows that the run failed
  // before it read a body.
  result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("update_check_failed: http_tls: ", 0), 0u)
      << result.error().message();
}

TEST_F(UpdateRunTest, OneRunAtATime) {
  http::testing::Gate gate;
  // With the gate closed the first run hangs in its query and keeps the flag. The second and the
  // packaged run must return before any query, or they would wait for the handler that holds mu_.
  query_gate_ = &gate;
  auto first = std::async(std::launch::async, [this] { return run(); });
  // The first run holds the flag from before its query until it ends.
  while (!update_in_progress()) std::this_thread::yield();
  Result<Json> second = run();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "update_already_running: An update is already in progress");
  // A run left to the package manager neither waits for the flag nor touches it.
  options_.packaged = [] { return true; };
  Result<Json> packaged = run();
  ASSERT_FALSE(packaged.ok());
  EXPECT_EQ(packaged.error().message(), "update_managed_by_store");
  // Still set by the first run. A packaged run that cleared it on its way out would let another
  // run start beside this one.
  EXPECT_TRUE(update_in_progress());
  gate.open();
  ASSERT_TRUE(first.get().ok());
  query_gate_ = nullptr;
  options_.packaged = [] { return false; };
  EXPECT_TRUE(run().ok());
}

TEST_F(UpdateRunTest, InstallsBesideTheRunningTreeAndRestartsIntoIt) {
  // Packed and signed as every release is; a manifest may write its version with a "v".
  const std::string bytes = fixture::read_file(fixture::make_release(dir_.path(), "0.1.20"));
  for (const std::string version : {"0.1.20", "v0.1.20"}) {
    SCOPED_TRACE(version);
    // Each round needs a prefix of its own, as the first leaves a new tree and a moved link
    // behind. installed_prefix() also points options_ at it, in place of the prefix_ from SetUp().
    const fs::path prefix = installed_prefix(dir_.path() / ("prefix-" + version));
    restarted_.reset();
    offer(version, bytes, signed_as(bytes, "0.1.20", key_));

    Result<Json> result = run();
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The result repeats the version as the manifest spells it, v0.1.20 in the second round, while
    // the tree and the link carry the plain 0.1.20.
    EXPECT_EQ(to_compact(*result), R"({"current":"0.1.19","hasUpdate":true,"latest":")" + version +
                                       R"(","notes":"Fixes"})");
    EXPECT_EQ(fs::read_symlink(prefix / "current"), "tessaloom-0.1.20");
    ASSERT_TRUE(restarted_.has_value());
    EXPECT_EQ(*restarted_, prefix / "tessaloom-0.1.20" / "tessaloom-host");
    EXPECT_TRUE(fs::exists(prefix / "tessaloom-0.1.19"));  // kept until the new one starts
    const std::vector<std::string> events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), R"({"downloaded":)" + std::to_string(bytes.size()) + R"(,"total":)" +
                                 std::to_string(bytes.size()) + "}");
  }
}

// A loopback port whose connections the kernel completes but no one accepts, so a client's
// TLS handshake never gets an answer. Closed with the object.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The address keeps port 0, so the kernel picks a free one and getsockname() reads it back.
    // After a failed step port_ stays -1, which a caller must check, and the destructor still
    // closes an open socket.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = -1;
};

TEST_F(UpdateRunTest, SilentOrTricklingServersEndTheRunWithinTheLimits) {
  short_limits();
  const std::string bytes(350, 'r');
  SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  struct Case {
    std::string name;
    Stall query;
    Stall download;
    bool handshake_unanswered;
    std::string error;
  };
  // A stalled query fails as a check and a stalled download as a download, both with http_timeout
  // inside. The first case needs no stall, since it never gets as far as a request.
  const Case cases[] = {
      {"no TLS handshake", Stall::kNone, Stall::kNone, true, "update_check_failed: http_timeout: "},
      {"silent query", Stall::kSilent, Stall::kNone, false, "update_check_failed: http_timeout: "},
      {"trickling query", Stall::kTrickle, Stall::kNone, false,
       "update_check_failed: http_timeout: "},
      {"silent download", Stall::kNone, Stall::kSilent, false,
       "update_download_failed: download_failed: http_timeout: "},
      {"trickling download", Stall::kNone, Stall::kTrickle, false,
       "update_download_failed: download_failed: http_timeout: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_gateway(c.handshake_unanswered ? "https://127.0.0.1:" + std::to_string(silent.port())
                                       : server_->base());
    offer("0.1.20", bytes, signed_as(bytes, "0.1.20", key_));
    query_stall_ = c.query;
    download_stall_ = c.download;
    const auto start = std::chrono::steady_clock::now();
    Result<Json> result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
    // A second of no progress ends it, not a limit on the whole transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // The next run is not turned away as if the stalled one were still going.
    set_gateway(server_->base());
    query_stall_ = Stall::kNone;
    download_stall_ = Stall::kNone;
    {
      std::lock_guard lock(mu_);
      manifest_.clear();
    }
    Result<Json> next = run();
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(to_compact(*next), R"({"current":"0.1.19","hasUpdate":false})");
  }
}

TEST_F(UpdateRunTest, AHugeManifestIsRefusedWhileItArrives) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    {
      std::lock_guard lock(mu_);
      // Ten MiB of notes against a limit of 1 MiB. The chunked round announces no length, so there
      // the limit has to act on the bytes as they come in.
      manifest_ = R"({"version":"0.1.20","notes":")" + std::string(10 << 20, 'n') + R"("})";
    }
    manifest_chunked_ = chunked;
    Result<Json> result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "update_check_failed: manifest_too_large: the release manifest is larger than 1 MiB");
  }
  EXPECT_EQ(downloads_, 0);
}

// A server or proxy error comes with a page of its own, of any length: the answer is told by
// its status, not taken for a manifest that is too large.
TEST_F(UpdateRunTest, AnErrorPageOfAnyLengthIsReportedByItsStatus) {
  {
    std::lock_guard lock(mu_);
    // Over 2 MiB, twice the manifest limit, so the expected message appears only if the status is
    // judged before the size.
    manifest_ = "<html>" + std::string(2 << 20, 'x') + "</html>";
  }
  manifest_status_ = 502;
  Result<Json> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "update_check_failed: release_query_http: the release endpoint answered 502");
  EXPECT_EQ(downloads_, 0);
}

// Read as text, the target of M goes from d1/d2/L up two steps to d1/outside, still in the
// release. Once unpacked, L is the release directory itself, so the same two steps end two
// directories above it. Checking each link by its text alone would let M through.
TEST_F(UpdateRunTest, ALinkChainOutOfTheTreeIsRefused) {
  const fs::path& prefix = prefix_;
  // Each link looks inside on its own; through L, M leads two levels above the release.
  const std::string bytes = fixture::read_file(fixture::make_release_with_links(
      dir_.path(), "0.1.20", {{"d1/d2/L", "../.."}, {"M", "d1/d2/L/../../outside"}}));
  ASSERT_FALSE(bytes.empty());
  offer("0.1.20", bytes, signed_as(bytes, "0.1.20", key_));

  Result<Json> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind(
                R"(update_install_failed: archive_unsafe: "tessaloom-0.1.20/M" is a link)", 0),
            0u)
      << result.error().message();
  EXPECT_EQ(fs::read_symlink(prefix / "current"), "tessaloom-0.1.19");
  // The listing is recursive, so it also shows that no half-unpacked tree remains beside the
  // running one.
  EXPECT_EQ(names_under(prefix), (std::vector<std::string>{"current", "tessaloom-0.1.19"}));
  EXPECT_FALSE(restarted_.has_value());
}

TEST_F(UpdateRunTest, UnpackingStopsAtTheBudgetAndNamesAFullDisk) {
  // A 4 MB archive of one 4 GiB file of zeros.
  const std::string bytes =
      fixture::read_file(fixture::make_zero_release(dir_.path(), "0.1.20", 4ull << 30));
  ASSERT_FALSE(bytes.empty());
  ASSERT_LT(bytes.size(), 8u << 20);
  offer("0.1.20", bytes, signed_as(bytes, "0.1.20", key_));

  const fs::path& prefix = prefix_;
  // This is the 1048576 of the message below; the single file of 4 GiB is 4096 times as large.
  options_.unpack_budget = 1 << 20;
  Result<Json> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            R"(update_install_failed: archive_too_large: "tessaloom-0.1.20/zeros" would unpack )"
            R"(the archive past 1048576 bytes)");
  EXPECT_EQ(names_under(prefix), (std::vector<std::string>{"current", "tessaloom-0.1.19"}));

  // Within the budget, the disk fills up first and the error says so.
  fixture::SmallDisk disk(dir_.path() / "small", "8m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted (needs root)";
  const fs::path small = installed_prefix(dir_.path() / "small" / "prefix");
  // The earlier budget of 1 MiB would stop the archive before the small disk is full.
  options_.unpack_budget.reset();
  result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind(
                R"(update_install_failed: archive_write: the disk is full: no room for )"
                R"("tessaloom-0.1.20/zeros")",
                0),
            0u)
      << result.error().message();
  // What was unpacked is gone again.
  EXPECT_EQ(names_under(small), (std::vector<std::string>{"current", "tessaloom-0.1.19"}));
  EXPECT_FALSE(restarted_.has_value());
}

TEST_F(UpdateRunTest, ATreeThatCannotUpdateInPlaceDownloadsNothing) {
  // Unpacked by hand without the "current" link, as a build tree is.
  const fs::path folder = dir_.path() / "opt" / "tessaloom-0.1.19";
  fs::create_directories(folder);
  // Replaces the directory from SetUp(), whose prefix has the link. The offer is properly signed,
  // so the missing link is what the run has to refuse.
  options_.installation_dir = folder;
  const std::string bytes = fixture::read_file(fixture::make_release(dir_.path(), "0.1.20"));
  offer("0.1.20", bytes, signed_as(bytes, "0.1.20", key_));

  Result<Json> result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("update_install_failed: not_installed: ", 0), 0u)
      << result.error().message();
  EXPECT_EQ(downloads_, 0);
  EXPECT_TRUE(progress().empty());
}

}  // namespace
}  // namespace tess::telemetry
