// The local embedding model end to end through the built tessaloom-host: a copy of the host
// beside a stand-in model folder ("embedding" in the executable's folder, where the program
// looks for it) indexes a folder with the default provider, and evidence_search finds the
// passages; without the folder the error names the file the program looked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/testing/host_session.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "indexing/embed_config.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;
using testing::HostSession;

const fs::path kBuiltHost = TESS_BINARY_DIR "/src/app/tessaloom-host";
const fs::path kStandIn = TESS_STAND_IN_MODELS "/embedding";

// A folder holding a link to the built host (or a copy where links are refused), so the
// host's resource folder is this one.
fs::path install_host(const fs::path& dir, bool with_model) {
  fs::create_directories(dir);
  const fs::path host = dir / "tessaloom-host";
  std::error_code ec;
  fs::create_hard_link(kBuiltHost, host, ec);
  if (ec) fs::copy_file(kBuiltHost, host);
  if (with_model) fs::copy(kStandIn, dir / "embedding", fs::copy_options::recursive);
  return host;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  tess::testing::write_file(path, text);
}

std::vector<std::string> env_for(const fs::path& home) {
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()};
}

TEST(TessaloomHostLocalModel, IndexesAndSearchesWithTheStandInModel) {
  tess::testing::TempDir home;
  const fs::path host_path = install_host(home.path() / "app", true);
  const fs::path folder = home.path() / "Documents" / "kb";
  write_file(folder / "lighthouse.txt",
             "The lighthouse keeper climbs the north tower every night to light the lamp.\n");
  write_file(folder / "tides.md", "# Tides\n\nA quarterly report on tidal energy by the river.\n");
  write_file(folder / "market.txt", "The old market garden sells music and history books.\n");

  HostSession host(host_path.string(), env_for(home.path()));
  const Json kb = host.ok("1", "kb_create", {{"name", "Harbour"}});
  const std::string kb_id = kb.value("id", "");
  ASSERT_TRUE(kb_id.starts_with("kb_")) << kb.dump();
  host.ok("2", "kb_mount", {{"id", kb_id}, {"path", folder.string()}, {"watch", false}});
  const Json done = host.event("index:done");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["indexed"], 3) << done.dump();
  EXPECT_EQ(done["failed"], 0) << done.dump();

  const Json status = host.ok("3", "embed_status", Json::object());
  EXPECT_EQ(status["current"], std::string(indexing::kLocalSignature)) << status.dump();
  EXPECT_EQ(status["stored"], std::string(indexing::kLocalSignature)) << status.dump();
  EXPECT_EQ(status["mismatch"], false) << status.dump();
  EXPECT_EQ(status["storedDims"], Json::array({384})) << status.dump();

  const Json found =
      host.ok("4", "evidence_search", {{"query", "lighthouse keeper"}, {"kbId", kb_id}});
  ASSERT_TRUE(found.is_array() && !found.empty()) << found.dump();
  EXPECT_EQ(found[0]["docName"], "lighthouse.txt") << found.dump();
  EXPECT_NE(found[0]["snippet"].get<std::string>().find("lighthouse keeper"), std::string::npos);

  const Json probe = host.ok("5", "probe_embed",
                             {{"provider", "local-onnx"}, {"url", ""}, {"model", ""}, {"dim", 7}});
  EXPECT_EQ(probe["dim"], 384) << probe.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST(TessaloomHostLocalModel, AMissingModelNamesItsFolder) {
  tess::testing::TempDir home;
  const fs::path host_path = install_host(home.path() / "app", false);
  HostSession host(host_path.string(), env_for(home.path()));
  const Json answer =
      host.call("1", "probe_embed", {{"provider", "local-onnx"}, {"url", ""}, {"model", ""}});
  EXPECT_EQ(answer.value("err", ""),
            "embed_onnx_file:" + (home.path() / "app" / "embedding" / "tokenizer.json").string() +
                ": No such file or directory")
      << answer.dump();
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace tess::app
