/*
 * Checks the update check against a plain HTTP server and, for the certificate case, against a TLS
 * server with an authority of its own. The expectations take 0.1.19 as the running version, so
 * they must change together with it. Each test reads the returned JSON or the error text, as the
 * command leaves nothing else behind.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/updater/testing/release_fixture.h"
#include "telemetry/testing/telemetry_fixture.h"
#include "telemetry/update_commands.h"

namespace tess::telemetry {
namespace {

using testing::TelemetryTest;
using testing::VendorServer;

class UpdateCheckTest : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    ASSERT_GT(server_.port(), 0);
    set_gateway(server_.base_url());
  }
  VendorServer server_;
};

TEST_F(UpdateCheckTest, WithoutServerNothingIsSent) {
  set_gateway("");
  Result<Json> result = update_check(*state_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "gateway_not_configured: Set the server URL in Settings first");
  EXPECT_EQ(server_.count(), 0u);
}

// The latest version is returned as it was sent, with its spaces and "v", yet it still compares as
// newer than 0.1.19. The extra member "other" is dropped.
TEST_F(UpdateCheckTest, ReadsTheClientConfigurationOverPlainHttp) {
  // The configured URL ends in "/api/v1/": that ending goes before the path is appended.
  set_gateway(server_.base_url() + "/api/v1/");
  server_.answer(200, R"({"latestVersion":" v0.1.20 ","downloadUrl":"https://example.test/d",)"
                      R"("releaseNotes":"Fixes","other":1})");
  Result<Json> result = update_check(*state_);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(to_compact(*result),
            R"({"current":"0.1.19","downloadUrl":"https://example.test/d","hasUpdate":true,)"
            R"("latest":" v0.1.20 ","releaseNotes":"Fixes"})");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/v1/system/client-config");
  EXPECT_EQ(seen[0].product, "tessaloom");
  EXPECT_EQ(seen[0].authorization, "<none>");
}

// The last two bodies are well formed but offer no update: one names the running version and the
// other an older one. Parts compare as numbers, so 0.1.2 is older than 0.1.19 although it sorts
// after it as text.
TEST_F(UpdateCheckTest, UnusableDocumentsGiveEmptyTexts) {
  const char* bodies[] = {"not json", "[1,2]", R"({"latestVersion":20,"downloadUrl":null})",
                          R"({"latestVersion":"0.1.19"})", R"({"latestVersion":"0.1.2"})"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    server_.answer(200, body);
    Result<Json> result = update_check(*state_);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ((*result)["current"], "0.1.19");
    EXPECT_EQ((*result)["hasUpdate"], false);
    EXPECT_EQ((*result)["downloadUrl"], "");
    EXPECT_EQ((*result)["releaseNotes"], "");
  }
}

TEST_F(UpdateCheckTest, FailuresCarryTheirCodes) {
  server_.answer(404, "missing");
  Result<Json> result = update_check(*state_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "gateway_http_404");

  // The server now accepts requests without answering, so the 200 ms limit ends the call.
  server_.stall();
  result = update_check_with(*state_, std::chrono::milliseconds(200));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "gateway_request_failed");
  EXPECT_NE(result.error().message().find("http_timeout"), std::string::npos);
}

// Sets SSL_CERT_FILE (or unsets it) for the life of the object, as a user whose servers have
// a certificate authority of their own does.
class CertFileVariable {
 public:
  explicit CertFileVariable(const std::optional<std::string>& file) {
    // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = ::getenv("SSL_CERT_FILE")) old_ = old;
    if (file) {
      ::setenv("SSL_CERT_FILE", file->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }
  CertFileVariable(const CertFileVariable&) = delete;
  CertFileVariable& operator=(const CertFileVariable&) = delete;
  ~CertFileVariable() {
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

 private:
  // Empty when the variable was not set, so the destructor removes it instead of leaving an empty
  // value.
  std::optional<std::string> old_;
};

// The same server is asked twice and only the environment differs, so the change from http_tls to
// success comes from SSL_CERT_FILE alone. This works because the file is looked up on every check
// and not once per process.
TEST_F(UpdateCheckTest, TrustsTheCertificateAuthoritiesTheUpdaterTrusts) {
  platform::updater::testing::TempDir dir;
  platform::updater::testing::TlsServer tls(dir.path());
  tls.server().Get(
      std::string(kClientConfigPath), [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"latestVersion":"0.1.20","downloadUrl":"https://example.test/d"})",
                        "application/json");
      });
  ASSERT_GT(tls.start(), 0);
  set_gateway(tls.base());
  {
    // Unset explicitly, since the environment running the tests may name a file of its own. The
    // block ends before the second variable object is made, so the two restore in the right order.
    CertFileVariable unset(std::nullopt);
    Result<Json> untrusted = update_check(*state_);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().message().rfind("gateway_request_failed: http_tls: ", 0), 0u)
        << untrusted.error().message();
  }

  // A server whose authority only SSL_CERT_FILE names.
  CertFileVariable variable(tls.ca_file());
  Result<Json> result = update_check(*state_);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ((*result)["latest"], "0.1.20");
  EXPECT_EQ((*result)["hasUpdate"], true);
}

}  // namespace
}  // namespace tess::telemetry
