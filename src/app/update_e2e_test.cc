// The in-place update end to end: two releases packed by `scripts/dev package` from the
// built programs, the older one installed into a temporary prefix and started, the newer
// one signed with a key pair made here and served over HTTPS from the loopback interface;
// update_run through the installed host ends in the new version answering app_info.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app/startup/testing/host_process.h"
#include "base/json.h"
#include "platform/updater/testing/release_fixture.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
namespace fixture = platform::updater::testing;

// The answer line of the call `id`, skipping events; the events seen go to `events`.
std::optional<Json> answer_of(testing::HostProcess& host, int id,
                              std::vector<Json>* events = nullptr) {
  while (std::optional<std::string> line = host.next_line(std::chrono::seconds(30))) {
    Result<Json> parsed = parse_json(*line);
    if (!parsed.ok()) continue;
    if (parsed->contains("event")) {
      if (events) events->push_back(*parsed);
      continue;
    }
    if ((*parsed)["id"] == id) return *parsed;
  }
  return std::nullopt;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.insert(fs::relative(entry.path(), dir).string());
  }
  return names;
}

TEST(UpdateEndToEnd, InstalledHostUpdatesItselfAndRestartsIntoTheNewVersion) {
  fixture::TempDir dir;
  const fs::path& root = dir.path();
  const fixture::KeyPair key = fixture::make_key_pair(root, "release");
  ASSERT_FALSE(key.pubkey.empty());

  // Two releases of the same programs, stamped with the test's key and two versions.
  const std::string dev = std::string(TESS_TESTDATA_DIR) + "/../scripts/dev";
  for (const char* version : {"0.1.19", "0.1.20"}) {
    ASSERT_TRUE(fixture::run("TESS_BUILD_DIR=" + std::string(TESS_BINARY_DIR) + " " + dev +
                             " package --version " + version + " --pubkey " + key.pubkey +
                             " --out " + fixture::quoted(root / "packages") + " 2>/dev/null"))
        << "scripts/dev package failed for " << version;
  }
  const fs::path prefix = root / "prefix";
  fs::create_directories(prefix);
  ASSERT_TRUE(fixture::run("tar -xzf " +
                           fixture::quoted(root / "packages" / "tessaloom-0.1.19.tar.gz") + " -C " +
                           fixture::quoted(prefix)));
  fs::create_symlink("tessaloom-0.1.19", prefix / "current");

  const fs::path release = root / "packages" / "tessaloom-0.1.20.tar.gz";
  const std::string signature = fixture::sign_file(key, release);
  ASSERT_FALSE(signature.empty());
  const std::string bytes = fixture::read_file(release);

  fixture::TlsServer server(root);
  server.server().Get(
      "/api/v1/updates/linux/x86_64/0.1.19", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"0.1.20","notes":"Second release",)"
                        R"("pub_date":"2026-12-16T00:00:00Z","url":")" +
                            server.base() + R"(/releases/tessaloom-0.1.20.tar.gz","signature":")" +
                            signature + R"("})",
                        "application/json");
      });
  server.server().Get("/releases/tessaloom-0.1.20.tar.gz",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_content(bytes, "application/gzip");
                      });
  ASSERT_GT(server.start(), 0);

  const fs::path home = root / "home";
  fs::create_directories(home);
  testing::HostProcess host({"HOME=" + home.string(), "SSL_CERT_FILE=" + server.ca_file()}, {},
                            (prefix / "current" / "tessaloom-host").string());
  host.send(R"({"id":1,"cmd":"settings_set","args":{"key":"gateway_url","value":")" +
            server.base() + R"("}})");
  ASSERT_TRUE(answer_of(host, 1).has_value());
  host.send(R"({"id":2,"cmd":"kb_create","args":{"name":"Kept"}})");
  std::optional<Json> created = answer_of(host, 2);
  ASSERT_TRUE(created && created->contains("ok")) << (created ? created->dump() : "no answer");
  const std::set<std::string> data_before = names_in(home / "Tessaloom");

  std::vector<Json> events;
  host.send(R"({"id":3,"cmd":"update_run"})");
  std::optional<Json> updated = answer_of(host, 3, &events);
  ASSERT_TRUE(updated.has_value());
  ASSERT_TRUE(updated->contains("ok")) << updated->dump();
  EXPECT_EQ((*updated)["ok"]["latest"], "0.1.20");
  EXPECT_EQ((*updated)["ok"]["hasUpdate"], true);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"]["downloaded"], bytes.size());
  EXPECT_EQ(events.back()["payload"]["total"], bytes.size());

  // The new version has started once it has removed the one it replaced.
  ASSERT_TRUE(
      host.wait_stderr_for("update: now running tessaloom-0.1.20", std::chrono::seconds(30)))
      << host.all_stderr();
  host.send(R"({"id":4,"cmd":"app_info"})");
  std::optional<Json> info = answer_of(host, 4);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["ok"]["version"], "0.1.20");
  host.send(R"({"id":5,"cmd":"kb_list"})");
  std::optional<Json> kbs = answer_of(host, 5);
  ASSERT_TRUE(kbs.has_value());
  EXPECT_NE(kbs->dump().find("\"Kept\""), std::string::npos) << kbs->dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);

  EXPECT_EQ(fs::read_symlink(prefix / "current"), "tessaloom-0.1.20");
  EXPECT_FALSE(fs::exists(prefix / "tessaloom-0.1.19"));
  EXPECT_FALSE(fs::exists(prefix / ".tessaloom-previous"));
  // The data root keeps everything it held (journal and temporary files come and go).
  const std::set<std::string> data_after = names_in(home / "Tessaloom");
  for (const std::string& name : data_before) {
    if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal") ||
        name.ends_with(".tmp")) {
      continue;
    }
    EXPECT_TRUE(data_after.contains(name)) << name;
  }
}

}  // namespace
}  // namespace tess::app
