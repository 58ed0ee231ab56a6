#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_shell.h"
#include "platform/updater/testing/release_fixture.h"
#include "telemetry/testing/telemetry_fixture.h"
#include "telemetry/update_commands.h"

namespace tess::telemetry {
namespace {

namespace fs = std::filesystem;
namespace fixture = platform::updater::testing;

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
      std::lock_guard lock(mu_);
      ++queries_;
      product_ = req.get_header_value("X-Tessaloom-Product");
      if (query_gate_) query_gate_->wait();
      if (manifest_.empty()) {
        res.status = 204;
      } else {
        res.set_content(manifest_, "application/json");
      }
    });
    server_->server().Get("/releases/release.bin",
                          [this](const httplib::Request&, httplib::Response& res) {
                            ++downloads_;
                            serve_release(res);
                          });
    ASSERT_GT(server_->start(), 0);
    set_gateway(server_->base() + "/api/v1");
    options_.pubkey = key_.pubkey;
    options_.ca_file = server_->ca_file();
    options_.packaged = [] { return false; };
    options_.restart = [this](const fs::path& exe) {
      restarted_ = exe;
      return ok_status();
    };
  }
  void TearDown() override {
    // Whatever way the run ended, the busy flag is free again.
    EXPECT_FALSE(update_in_progress());
    server_.reset();
  }

  // Offers `version` with the release bytes and the signature given.
  void offer(const std::string& version, std::string bytes, const std::string& signature,
             const std::string& notes_member = R"("notes":"Fixes",)") {
    std::lock_guard lock(mu_);
    release_ = std::move(bytes);
    manifest_ = R"({"version":")" + version + R"(",)" + notes_member +
                R"("pub_date":"2026-12-01T00:00:00Z","url":")" + server_->base() +
                R"(/releases/release.bin","signature":")" + signature + R"("})";
  }
  // Signs `bytes` as the release file of `signed_version`.
  std::string signed_as(const std::string& bytes, const std::string& signed_version,
                        const fixture::KeyPair& key) {
    const fs::path file = dir_.path() / ("tessaloom-" + signed_version + ".tar.gz");
    fixture::write_file(file, bytes);
    return fixture::sign_file(key, file);
  }

  void serve_release(httplib::Response& res) {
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

  std::mutex mu_;
  std::string manifest_;
  std::string release_;
  std::string product_;
  int queries_ = 0;
  std::atomic<int> downloads_{0};
  std::vector<size_t> chunks_;
  bool announce_length_ = true;
  http::testing::Gate* query_gate_ = nullptr;
};

TEST_F(UpdateRunTest, NoReleaseGivesOnlyTheCurrentVersion) {
  Result<Json> result = run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(to_compact(*result), R"({"current":"0.1.19","hasUpdate":false})");
  EXPECT_EQ(queries_, 1);
  EXPECT_EQ(product_, "tessaloom");
}

TEST_F(UpdateRunTest, OlderOrEqualReleasesAreNotDownloaded) {
  offer("0.1.18", "x", "unused", "");
  Result<Json> result = run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(to_compact(*result),
            R"({"current":"0.1.19","hasUpdate":false,"latest":"0.1.18","notes":""})");

  // The release that runs already is no release at all.
  offer("0.1.19", "x", "unused");
  result = run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(to_compact(*result), R"({"current":"0.1.19","hasUpdate":false})");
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
    const size_t before = progress().size();
    Result<Json> result = run();
    // The bytes verify but are no release archive: the install step refuses them.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "update_install_failed");
    const std::vector<std::string> all = progress();
    const std::vector<std::string> events(all.begin() + static_cast<long>(before), all.end());
    const std::string total = announced ? "350" : "null";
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
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string signature;
    std::string detail;
  };
  const Case cases[] = {
      {"tampered archive", tampered, signed_as(bytes, "0.1.20", key_), "signature_invalid"},
      {"another key", bytes, signed_as(bytes, "0.1.20", other), "signature_invalid"},
      {"another version", bytes, signed_as(bytes, "0.1.21", key_), "signature_version_mismatch"},
      {"not Base64", bytes, "not*base64!", "signature_base64"},
      {"not text", bytes, fixture::base64_of("\xff\xfe untrusted"), "signature_not_text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = progress().size();
    offer("0.1.20", c.bytes, c.signature);
    Result<Json> result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().rfind("update_signature_failed: " + c.detail + ": ", 0), 0u)
        << result.error().message();
    // No closing event after a failed check.
    const std::vector<std::string> events = progress();
    for (size_t i = before; i < events.size(); ++i) {
      EXPECT_EQ(events[i].find(R"("total":null)"), std::string::npos);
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
  result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("update_check_failed: http_tls: ", 0), 0u)
      << result.error().message();
}

TEST_F(UpdateRunTest, OneRunAtATime) {
  http::testing::Gate gate;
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
  EXPECT_TRUE(update_in_progress());
  gate.open();
  ASSERT_TRUE(first.get().ok());
  query_gate_ = nullptr;
  options_.packaged = [] { return false; };
  EXPECT_TRUE(run().ok());
}

TEST_F(UpdateRunTest, InstallsBesideTheRunningTreeAndRestartsIntoIt) {
  const fs::path prefix = dir_.path() / "prefix";
  fs::create_directories(prefix / "tessaloom-0.1.19");
  fs::create_symlink("tessaloom-0.1.19", prefix / "current");
  options_.installation_dir = prefix / "tessaloom-0.1.19";
  const std::string bytes = fixture::read_file(fixture::make_release(dir_.path(), "0.1.20"));
  offer("0.1.20", bytes, signed_as(bytes, "0.1.20", key_));

  Result<Json> result = run();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(to_compact(*result),
            R"({"current":"0.1.19","hasUpdate":true,"latest":"0.1.20","notes":"Fixes"})");
  EXPECT_EQ(fs::read_symlink(prefix / "current"), "tessaloom-0.1.20");
  ASSERT_TRUE(restarted_.has_value());
  EXPECT_EQ(*restarted_, prefix / "tessaloom-0.1.20" / "tessaloom-host");
  EXPECT_TRUE(fs::exists(prefix / "tessaloom-0.1.19"));  // kept until the new one starts
  const std::vector<std::string> events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"({"downloaded":)" + std::to_string(bytes.size()) + R"(,"total":)" +
                               std::to_string(bytes.size()) + "}");
}

}  // namespace
}  // namespace tess::telemetry
