/*
 * Runs whole updates against a small installation in a temporary folder and checks what is left on
 * disk. Each test starts with one old tree and a "current" link to it; releases are built by the
 * fixture and passed to install_release as bytes. Besides the expected files, the tests count the
 * prefix's entries, so a forgotten staging folder or temporary link fails them too.
 */
#include "platform/updater/installation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/updater/testing/release_fixture.h"

namespace tess::platform::updater {
namespace {

namespace fs = std::filesystem;

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_.path() / "prefix";
    fs::create_directories(prefix_ / "tessaloom-0.1.19");
    // The contents do not matter: an update runs the host of the unpacked release, not this one.
    testing::write_file(prefix_ / "tessaloom-0.1.19" / "tessaloom-host", "old", true);
    fs::create_symlink("tessaloom-0.1.19", prefix_ / "current");
  }
  Installation installation() { return installation_at(prefix_ / "tessaloom-0.1.19").value(); }
  std::string release(const std::string& version, const std::string& reports = {}) {
    return testing::read_file(testing::make_release(dir_.path(), version, reports));
  }

  tess::testing::TempDir dir_;
  fs::path prefix_;
};

TEST_F(InstallationTest, FindsOnlyTreesThatCurrentNames) {
  Result<Installation> found = installation_of(prefix_ / "current" / "tessaloom-host");
  ASSERT_TRUE(found.ok()) << found.error().message();
  // Compared in canonical form because installation_at resolves links, and the temporary folder's
  // own path may contain some.
  EXPECT_EQ(found->prefix, fs::canonical(prefix_));
  EXPECT_EQ(found->folder, "tessaloom-0.1.19");
  EXPECT_EQ(found->executable, "tessaloom-host");

  // This folder exists and its name has the right form, so it is the link naming 0.1.19 that rules
  // it out.
  fs::create_directories(prefix_ / "tessaloom-0.1.18");
  EXPECT_EQ(installation_at(prefix_ / "tessaloom-0.1.18").error().code(), "not_installed");
  EXPECT_EQ(installation_at(dir_.path()).error().code(), "not_installed");
}

TEST_F(InstallationTest, InstallsBesideAndSwitchesInOneRename) {
  Result<fs::path> exe = install_release(installation(), "0.1.20", release("0.1.20"));
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  const fs::path prefix = fs::canonical(prefix_);
  // installation() goes through installation_at, which fills in tessaloom-host, so the returned
  // path ends in that name.
  EXPECT_EQ(*exe, prefix / "tessaloom-0.1.20" / "tessaloom-host");
  EXPECT_EQ(fs::read_symlink(prefix_ / "current"), "tessaloom-0.1.20");
  EXPECT_TRUE(fs::exists(prefix_ / "tessaloom-0.1.20" / "embedding" / "model.txt"));
  // The running tree stays until the new version has started; nothing else is left over.
  EXPECT_TRUE(fs::exists(prefix_ / "tessaloom-0.1.19" / "tessaloom-host"));
  EXPECT_EQ(testing::read_file(prefix_ / ".tessaloom-previous"), "tessaloom-0.1.19");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(prefix_)) ++entries;
  EXPECT_EQ(entries, 4u);  // current, both trees, the note

  // Started from a tree that "current" does not name, nothing is removed.
  finish_update(prefix_ / "tessaloom-0.1.19" / "tessaloom-host");
  // "current" already names 0.1.20, so the call above ended before it read the note, which is
  // still there for the next call.
  EXPECT_TRUE(fs::exists(prefix_ / "tessaloom-0.1.19"));
  finish_update(prefix_ / "current" / "tessaloom-host");
  EXPECT_FALSE(fs::exists(prefix_ / "tessaloom-0.1.19"));
  EXPECT_FALSE(fs::exists(prefix_ / ".tessaloom-previous"));
}

TEST_F(InstallationTest, ABadReleaseLeavesTheInstallationAsItWas) {
  struct Case {
    std::string name;
    std::string version;
    std::string bytes;
  };
  // The cases fail at different depths: the running version is refused before anything is
  // unpacked, while the wrong reported version is noticed only after the new host has run.
  const Case cases[] = {
      {"wrong reported version", "0.1.20", release("0.1.20", "0.1.21")},
      {"archive of another version", "0.1.20", release("0.1.22")},
      {"not an archive", "0.1.20", "plain bytes"},
      {"the running version", "0.1.19", release("0.1.19")},
  };
  // The cases share one prefix, so each relies on the one before having left it unchanged;
  // installation() would have no value if the link had moved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<fs::path> exe = install_release(installation(), c.version, c.bytes);
    ASSERT_FALSE(exe.ok());
    EXPECT_EQ(fs::read_symlink(prefix_ / "current"), "tessaloom-0.1.19");
    EXPECT_FALSE(fs::exists(prefix_ / "tessaloom-0.1.20"));
    EXPECT_FALSE(fs::exists(prefix_ / ".tessaloom-previous"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(prefix_)) ++entries;
    // The link and the old tree from SetUp; the staging folder is gone after a failure as well.
    EXPECT_EQ(entries, 2u);
  }
}

}  // namespace
}  // namespace tess::platform::updater
