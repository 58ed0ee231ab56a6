/*
 * Runs the audit package download against an HTTP server on the loopback address and checks three
 * things: the answer, the request the server saw and the file left on disk. A test registers a
 * handler for kRoute, takes a complete request from the fixture, changes what it needs and
 * downloads; the last test goes through the command and a testing installation instead. Handlers
 * run on server threads and capture locals of the test body by reference, so a request must be
 * over before the body returns.
 */
#include "backup/audit_package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "backup/testing/installation.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "store/vault.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::backup {
namespace {

namespace fs = std::filesystem;
using http::testing::Gate;
using http::testing::LoopbackServer;

// Written out separately from kAuditPackagePath: if that constant changes, the handlers no longer
// match and the tests fail.
constexpr const char* kRoute = "/api/v1/audit/report-package";

// GoogleTest builds a new fixture object per test, so server, folder and counter are not shared
// between tests.
class AuditPackageTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without a listening
  // server.
  void SetUp() override { ASSERT_GT(server.start(), 0); }
  void TearDown() override { server.stop(); }

  // A request that is complete as it stands, so a test changes only the part it is about. The base
  // ends in "/" and the route starts with one; the bounds test expects the target to be exactly
  // kRoute, so joining them must not double the slash.
  AuditPackageRequest request(const std::string& save_name = "pkg.zip") {
    AuditPackageRequest r;
    r.base_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    r.token = "tok-1";
    r.save_path = (dir.path() / save_name).string();
    return r;
  }
  Result<Json> download(const AuditPackageRequest& r) {
    return download_audit_package(r, http::Client());
  }

  LoopbackServer server;
  tess::testing::TempDir dir;
  // Atomic because handlers raise it on a server thread while the test thread reads it.
  std::atomic<int> hits{0};
};

TEST_F(AuditPackageTest, WritesThePackageIntoNewFolders) {
  // The length is given because a zero byte follows the first four bytes, and without it the
  // string would end there. 12 is 4 + 1 + 6 for "binary" + 1 for 0xff.
  const std::string package("PK\x03\x04\0binary\xff", 12);
  std::string authorization;
  server.server().Get(kRoute, [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    authorization = req.get_header_value("Authorization");
    // The tab is the one byte below 32 that a report id may hold, so this id must come back whole.
    res.set_header("x-report-id", "rep-1\tok");
    res.set_content(package, "application/zip");
  });
  // Neither "out" nor "out/sub" exists yet; the download has to create both before it can write.
  AuditPackageRequest r = request("out/sub/pkg.zip");
  Result<Json> answer = download(r);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, (Json{{"path", r.save_path}, {"reportId", "rep-1\tok"}}));
  EXPECT_EQ(authorization, "Bearer tok-1");
  EXPECT_EQ(tess::testing::read_file(r.save_path), package);
}

TEST_F(AuditPackageTest, SendsOnlyNonEmptyBoundsFormEncoded) {
  std::vector<std::string> targets;
  std::vector<std::string> decoded_to;
  server.server().Get(kRoute, [&](const httplib::Request& req, httplib::Response& res) {
    targets.push_back(req.target);
    decoded_to.push_back(req.get_param_value("to"));
    res.set_content("", "application/zip");
  });
  struct Case {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string want_target;
  };
  // An empty bound is dropped like an absent one. In the last case the space becomes "+", the
  // characters "&", "=" and "/" become %26, %3D and %2F, and é becomes its two UTF-8 bytes,
  // %C3%A9. Left as it is, the "&" would end the value after "x".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, kRoute},
      {"", "2025-03-01", std::string(kRoute) + "?to=2025-03-01"},
      {"2025-01-01", "", std::string(kRoute) + "?from=2025-01-01"},
      {"a b", "x&y=z/é", std::string(kRoute) + "?from=a+b&to=x%26y%3Dz%2F%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_target);
    AuditPackageRequest r = request();
    r.from = c.from;
    r.to = c.to;
    ASSERT_TRUE(download(r).ok());
    // back() on an empty vector is undefined, so the test stops here if the handler was not
    // called.
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.back(), c.want_target);
  }
  EXPECT_EQ(decoded_to.back(), "x&y=z/é");  // the service reads back the same text
}

TEST_F(AuditPackageTest, FailedAnswersCarryStatusAndDetail) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const std::string long_body(300, 'x');
  // The cut counts characters, not bytes: 199 "a" and the two-byte é make 200 characters in 201
  // bytes, and only "tail" goes. In the last case masking gives 198 + 3 characters and the cut at
  // 200 leaves "**"; cutting first would have left "to". An "error" that is itself a string, or an
  // empty message, falls back to the raw body.
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"token expired, sign in again"}})",
       "audit_export_http_401: token expired, sign in again"},
      {500, long_body, "audit_export_http_500: " + long_body.substr(0, 200)},
      {404, "", "audit_export_http_404: "},
      {403, R"({"error":"denied"})", R"(audit_export_http_403: {"error":"denied"})"},
      {400, R"({"error":{"message":""}})", R"(audit_export_http_400: {"error":{"message":""}})"},
      {502, std::string(199, 'a') + "\xC3\xA9tail",
       "audit_export_http_502: " + std::string(199, 'a') + "\xC3\xA9"},
      // A service that echoes the access key: the key never reaches the error text.
      {401, R"({"error":{"message":"token tok-1 unknown"}})",
       "audit_export_http_401: token *** unknown"},
      // Masked before the cut, so no part of the key survives at the end.
      {400, std::string(198, 'b') + "tok-1",
       "audit_export_http_400: " + std::string(198, 'b') + "**"},
  };
  // One route, one handler: it answers with the case under test.
  const Case* current = nullptr;
  server.server().Get(kRoute, [&](const httplib::Request&, httplib::Response& res) {
    res.status = current->status;
    res.set_content(current->body, "text/plain");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Set before the download starts, since the handler reads it while answering.
    current = &c;
    AuditPackageRequest r = request();
    Result<Json> answer = download(r);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), c.want);
    // The body of an error answer must not end up as the package file.
    EXPECT_FALSE(fs::exists(r.save_path));
  }
}

TEST_F(AuditPackageTest, RefusesBeforeSendingWithoutGatewayTokenOrSafeTarget) {
  server.server().Get(kRoute, [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("package", "application/zip");
  });
  // The link stands outside this folder under a harmless name, so only resolving it shows that it
  // leads to the key.
  const fs::path root = dir.path() / "Tessaloom";
  fs::create_directories(root);
  tess::testing::write_file(root / "vault.key", std::string(32, 'k'));
  fs::create_symlink(root / "vault.key", dir.path() / "innocent.zip");

  struct Case {
    const char* what;
    std::function<void(AuditPackageRequest&)> change;
    std::string want_start;
  };
  // The first case lacks both gateway and token and expects the gateway error, which fixes the
  // order of the two checks. The database file is not created in this test, so its refusal cannot
  // depend on the file being there.
  const std::vector<Case> cases = {
      {"no gateway, no token",
       [](AuditPackageRequest& r) {
         r.base_url.clear();
         r.token.reset();
       },
       "gateway_not_configured"},
      {"no token", [](AuditPackageRequest& r) { r.token.reset(); },
       "audit_export_requires_login: "},
      {"the vault key",
       [&](AuditPackageRequest& r) { r.save_path = (root / "vault.key").string(); },
       "audit_export_write_failed: file_protected: "},
      {"a link to the vault key",
       [&](AuditPackageRequest& r) { r.save_path = (dir.path() / "innocent.zip").string(); },
       "audit_export_write_failed: file_protected: "},
      {"the database",
       [&](AuditPackageRequest& r) { r.save_path = (root / "tessaloom.db").string(); },
       "audit_export_write_failed: file_protected: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AuditPackageRequest r = request();
    c.change(r);
    Result<Json> answer = download(r);
    ASSERT_FALSE(answer.ok());
    const std::string& got = answer.error().message();
    // This error is the bare code; the others continue after the prefix, and that part is left
    // open.
    if (c.want_start == "gateway_not_configured") {
      EXPECT_EQ(got, c.want_start);
    } else {
      EXPECT_TRUE(got.starts_with(c.want_start)) << got;
    }
  }
  // The handler would have answered with a package, so zero hits shows that the refusals come
  // before anything is sent.
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(tess::testing::read_file(root / "vault.key"), std::string(32, 'k'));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "innocent.zip"));
}

TEST_F(AuditPackageTest, AnExistingLinkAtThePathIsReplacedNotFollowed) {
  server.server().Get(kRoute, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("package", "application/zip");
  });
  tess::testing::write_file(dir.path() / "notes.txt", "user's own file");
  // A rename acts on the name itself, not on what a link there points to: the link goes, a plain
  // file takes its name and notes.txt keeps its text. Writing through the path would have
  // overwritten notes.txt.
  fs::create_symlink(dir.path() / "notes.txt", dir.path() / "pkg.zip");
  ASSERT_TRUE(download(request("pkg.zip")).ok());
  EXPECT_EQ(tess::testing::read_file(dir.path() / "notes.txt"), "user's own file");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "pkg.zip"));
  EXPECT_EQ(tess::testing::read_file(dir.path() / "pkg.zip"), "package");
}

TEST_F(AuditPackageTest, ReportIdAndEmptyBodies) {
  struct Case {
    const char* what;
    std::optional<std::string> header;
    std::string want_id;
  };
  // One byte outside the range drops the whole id, not just that byte, yet the download succeeds.
  // "rep 42~" holds both ends of the range: the space is 32 and "~" is 126.
  const std::vector<Case> cases = {
      {"missing header", std::nullopt, ""},
      {"byte above 126", "rep-\xC3\xA9", ""},
      {"visible ASCII", "rep 42~", "rep 42~"},
  };
  const Case* current = nullptr;
  server.server().Get(kRoute, [&](const httplib::Request&, httplib::Response& res) {
    if (current->header) res.set_header("x-report-id", *current->header);
    res.set_content("", "application/zip");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    AuditPackageRequest r = request();
    Result<Json> answer = download(r);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ((*answer)["reportId"], c.want_id);
    // An empty body counts as a package and gives a file of zero bytes. From the second case on,
    // the previous file is already at the path and is no obstacle.
    EXPECT_TRUE(fs::exists(r.save_path));
    EXPECT_EQ(fs::file_size(r.save_path), 0u);
  }
}

TEST_F(AuditPackageTest, TransportAndWriteFailures) {
  server.server().Get(kRoute, [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("package", "application/zip");
  });
  AuditPackageRequest refused = request();
  refused.base_url = "http://127.0.0.1:" + std::to_string(http::testing::refused_port());
  Result<Json> answer = download(refused);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().message().starts_with("audit_export_failed: "))
      << answer.error().message();

  // A folder already has the target's name. Unlike a protected path, this only shows once the file
  // is put in place, so the error carries the system's text.
  fs::create_directories(dir.path() / "folder");
  answer = download(request("folder"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "audit_export_write_failed: Is a directory");
  // The refused request went to another port; only the second one reached this server.
  EXPECT_EQ(hits.load(), 1);  // after the whole download
}

TEST_F(AuditPackageTest, ABodyThatBreaksOffIsNotSaved) {
  server.server().Get(kRoute, [&](const httplib::Request&, httplib::Response& res) {
    // Promises 1000 bytes: the call at offset 0 sends 10, the call at offset 10 gives up. The
    // status and headers have arrived by then, hence the read error and not "audit_export_failed".
    res.set_content_provider(1000, "application/zip",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0)
                                 return false;  // drops the connection with 990 bytes outstanding
                               sink.write("0123456789", 10);
                               return true;
                             });
  });
  AuditPackageRequest r = request();
  Result<Json> answer = download(r);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().message().starts_with("audit_export_read_failed: "))
      << answer.error().message();
  EXPECT_FALSE(fs::exists(r.save_path));
}

TEST_F(AuditPackageTest, ASlowAnswerIsAwaited) {
  Gate entered;
  Gate release;
  server.server().Get(kRoute, [&](const httplib::Request&, httplib::Response& res) {
    entered.open();
    release.wait();
    res.set_content("late package", "application/zip");
  });
  AuditPackageRequest r = request();
  // std::launch::async gives the download its own thread; a deferred call would start only at
  // get(), and the wait for `entered` would see no request. `r` is captured by reference and has
  // to outlive the future.
  auto pending = std::async(std::launch::async, [&] { return download(r); });
  ASSERT_TRUE(entered.wait());
  // The handler is held at `release`, so the download cannot have finished. A wait of zero only
  // asks for the state and does not depend on timing.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.open();
  Result<Json> answer = pending.get();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(tess::testing::read_file(r.save_path), "late package");
}

// The command reads the gateway and the vault token itself and sends the product header.
TEST_F(AuditPackageTest, CommandUsesTheGatewaySettingAndTheVaultToken) {
  std::string product;
  std::string authorization;
  server.server().Get(kRoute, [&](const httplib::Request& req, httplib::Response& res) {
    product = req.get_header_value("X-Tessaloom-Product");
    authorization = req.get_header_value("Authorization");
    res.set_header("x-report-id", "r-9");
    res.set_content("zip", "application/zip");
  });
  // The configured base already ends in "/api/v1/", and kRoute starts with the same part. The
  // handler is reached only if it is not doubled.
  testing::Installation inst("http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/");
  const std::string save = (inst.dir() / "audit.zip").string();
  // No access key is in the vault yet, so the command must stop and ask for a login.
  Result<Json> no_login = audit_export_package(inst.state(), save, std::nullopt, std::nullopt);
  ASSERT_FALSE(no_login.ok());
  EXPECT_TRUE(no_login.error().message().starts_with("audit_export_requires_login: "));

  ASSERT_TRUE(store::vault_set(inst.root(), "gateway_access_key", "key-7").ok());
  Result<Json> answer = audit_export_package(inst.state(), save, "", std::nullopt);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(*answer, (Json{{"path", save}, {"reportId", "r-9"}}));
  EXPECT_EQ(product, "tessaloom");
  EXPECT_EQ(authorization, "Bearer key-7");

  // No key is stored for this installation either; the missing gateway is reported first.
  testing::Installation no_gateway;
  Result<Json> unset = audit_export_package(no_gateway.state(), save, std::nullopt, std::nullopt);
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().message(), "gateway_not_configured");
}

}  // namespace
}  // namespace tess::backup
