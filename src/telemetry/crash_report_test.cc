/*
 * Sends crash reports to a local test server and checks what arrives, which error comes back and
 * what the outbound log holds. The fixture starts with consent given and the server set, so each
 * test takes away or changes only the condition it is about.
 */
#include "telemetry/crash_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/vault.h"
#include "telemetry/testing/telemetry_fixture.h"

namespace tess::telemetry {
namespace {

using testing::SeenRequest;
using testing::TelemetryTest;
using testing::VendorServer;

class CrashReportTest : public TelemetryTest {
 protected:
  void SetUp() override {
    // The base fixture must be set up first, because the settings below are written through it.
    TelemetryTest::SetUp();
    ASSERT_GT(server_.port(), 0);
    set_gateway(server_.base_url());
    set_setting("crash_consent", "true");
  }
  // The message the service received.
  std::string sent_message() {
    const std::vector<SeenRequest> seen = server_.seen();
    return seen.empty() ? "<none>" : Json::parse(seen.back().body)["message"].get<std::string>();
  }

  VendorServer server_;
};

// Consent is compared exactly, so another case or a leading blank counts as refusal; the null
// entry stands for a missing row. Each value also runs without a server and must give the same
// error, which shows that consent is checked before the address.
TEST_F(CrashReportTest, WithoutExactConsentNothingIsSent) {
  const char* values[] = {"TRUE", " true", "yes", nullptr};
  for (const char* value : values) {
    for (bool server : {true, false}) {
      SCOPED_TRACE(std::string(value ? value : "missing row") + (server ? "" : ", no server"));
      if (value) {
        set_setting("crash_consent", value);
      } else {
        exec("DELETE FROM settings WHERE key='crash_consent'");
      }
      set_gateway(server ? server_.base_url() : "");
      Status status = crash_report(*state_, "boom");
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), "crash_report_disabled_by_user");
    }
  }
  // Counted after all eight combinations, so a single request from any of them would show.
  EXPECT_EQ(server_.count(), 0u);
}

TEST_F(CrashReportTest, ConsentWithoutServer) {
  set_gateway("");
  Status status = crash_report(*state_, "boom");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "gateway_not_configured");
}

TEST_F(CrashReportTest, AcceptedReportIsSentAnonymouslyAndLogged) {
  // Stored only so that the missing authorization below means something: a key was there to send
  // and was not sent.
  ASSERT_TRUE(store::vault_set(root(), "gateway_access_key", "gak-3").ok());
  // 204 carries no body, so acceptance depends on the status alone.
  server_.answer(204);
  ASSERT_TRUE(crash_report(*state_, "TypeError: x is undefined").ok());
  const std::vector<SeenRequest> seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v1/crash/report");
  // The whole text is compared, so an added field or a changed order of keys fails too.
  EXPECT_EQ(seen[0].body, R"({"anonymous":true,"appVersion":"0.1.19","deviceId":"unknown-device",)"
                          R"("message":"TypeError: x is undefined","platform":"linux"})");
  EXPECT_EQ(seen[0].authorization, "<none>");  // never, even with an access key stored
  EXPECT_EQ(seen[0].product, "tessaloom");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Reporting reads the device id but must not create one.
  EXPECT_FALSE(std::filesystem::exists(root() / "device.id"));
  EXPECT_EQ(
      column("SELECT kind || '|' || endpoint || '|' || bytes || '|' || detail FROM outbound"),
      std::vector<std::string>{"crash|" + server_.base_url() + "/api/v1/crash/report|" +
                               std::to_string(seen[0].body.size()) + "|anonymous crash report"});
}

TEST_F(CrashReportTest, DeviceIdIsReadTrimmed) {
  struct Case {
    const char* name;
    std::string content;
    std::string want;
  };
  // Surrounding blanks and line ends are removed. A file that is blank or is not valid text gives
  // the same placeholder as a missing one.
  const std::vector<Case> cases = {
      {"trimmed", "  7f1c2d3e-0000-4000-8000-000000000001\r\n",
       "7f1c2d3e-0000-4000-8000-000000000001"},
      {"blank", " \n", "unknown-device"},
      {"not text", "\xff\xfe", "unknown-device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tess::testing::write_file(root() / "device.id", c.content);
    ASSERT_TRUE(crash_report(*state_, "boom").ok());
    EXPECT_EQ(Json::parse(server_.seen().back().body)["deviceId"], c.want);
  }
}

TEST_F(CrashReportTest, MessageIsCutAfterItsThousandthCharacter) {
  std::string cjk;
  // A thousand characters of three bytes each make 3000 bytes, which must pass uncut; a limit
  // counted in bytes would fail here.
  for (int i = 0; i < 1000; ++i) cjk += "\xe6\xbc\xa2";  // 漢
  const std::string emoji = "\xf0\x9f\x98\x80";          // outside the BMP, four bytes
  struct Case {
    const char* name;
    std::string message;
    std::string want;
  };
  // In the third case 999 letters and the emoji make exactly 1000 characters in 1003 bytes, so the
  // emoji stays whole and only the "b" is dropped.
  const std::vector<Case> cases = {
      {"long ASCII", std::string(1500, 'a'), std::string(1000, 'a')},
      {"CJK whole", cjk, cjk},
      {"last character kept whole", std::string(999, 'a') + emoji + "b",
       std::string(999, 'a') + emoji},
      {"empty", "", ""},
      {"blanks are kept", "  x  ", "  x  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(crash_report(*state_, c.message).ok());
    EXPECT_EQ(sent_message(), c.want);
  }
}

TEST_F(CrashReportTest, RefusedReportIsNotLogged) {
  // 301 is here because a redirect must be reported as a failure like the others. The server's
  // body must not appear in the error text.
  const int statuses[] = {404, 503, 301};
  for (int status : statuses) {
    SCOPED_TRACE(status);
    server_.answer(status, "ignored body");
    Status out = crash_report(*state_, "boom");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "crash_report_http_" + std::to_string(status));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM outbound"), 0);
}

TEST_F(CrashReportTest, TransportFailureIsTheClientsText) {
  {
    SCOPED_TRACE("refused");
    // Nothing accepts connections on this port, so the failure comes from the client and carries
    // its code, not a status text of crash_report.
    set_gateway("http://127.0.0.1:" + std::to_string(http::testing::refused_port()));
    Status out = crash_report(*state_, "boom");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), "http_connect") << out.error().message();
  }
  {
    SCOPED_TRACE("stalled past the time limit");
    set_gateway(server_.base_url());
    server_.stall();
    // The server holds the request without answering, and the short limit of 150 ms keeps the test
    // quick.
    Status out = crash_report_with(*state_, "boom", ServiceOptions{std::chrono::milliseconds(150)});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), "http_timeout") << out.error().message();
  }
  // Covers both failures above: a report that got no answer leaves no row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM outbound"), 0);
}

}  // namespace
}  // namespace tess::telemetry
