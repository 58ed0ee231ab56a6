/*
 * Runs the device id calls against a real data directory and compares what they return with the
 * bytes in the file. The fixture writes chosen content first, so each case starts from a known
 * file or from none. The display name test works on the process environment instead and puts
 * HOSTNAME back at the end.
 */
#include "identity/device_id.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "identity/testing/identity_fixture.h"

namespace tess::identity {
namespace {

class DeviceIdTest : public testing::IdentityStateTest {
 protected:
  std::filesystem::path file() const { return state_->data_dir / kDeviceIdFile; }
  // Creates the directory itself, since a test may write before any call has made the data root.
  void write(const std::string& text) {
    std::filesystem::create_directories(state_->data_dir);
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string contents() {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DeviceIdTest, MissingFileGetsANewVersion4Id) {
  EXPECT_EQ(read_device_id(*state_), "unknown-device");
  auto id = ensure_device_id(*state_);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_TRUE(std::regex_match(
      id.value(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The file holds the bare id, with no line end after it.
  EXPECT_EQ(contents(), id.value());
  EXPECT_EQ(read_device_id(*state_), id.value());
  EXPECT_EQ(ensure_device_id(*state_).value(), id.value());
}

TEST_F(DeviceIdTest, NewFileIsOwnerOnlyWhateverTheUmask) {
  // A umask of 0 removes no permission bits, so the 0600 and 0700 below must come from the modes
  // the store asks for.
  const mode_t saved = ::umask(0);
  Result<std::string> id = get_device_id(*state_);
  ::umask(saved);
  ASSERT_TRUE(id.ok()) << id.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(state_->data_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DeviceIdTest, StoredIdIsTrimmed) {
  write("0b8f6c1e-2d3a-4f5b-9c7d-1e2f3a4b5c6d\r\n");
  EXPECT_EQ(read_device_id(*state_), "0b8f6c1e-2d3a-4f5b-9c7d-1e2f3a4b5c6d");
  EXPECT_EQ(get_device_id(*state_).value(), "0b8f6c1e-2d3a-4f5b-9c7d-1e2f3a4b5c6d");
}

TEST_F(DeviceIdTest, BlankOrInvalidFileIsReplaced) {
  // The first two trim to nothing and the third is not UTF-8; each must read as no id.
  for (const std::string& text : {std::string(""), std::string(" \n"), std::string("\xff\xfe")}) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_EQ(read_device_id(*state_), "unknown-device");
    auto id = get_device_id(*state_);
    ASSERT_TRUE(id.ok());
    // 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.value().size(), 36u);
    EXPECT_EQ(contents(), id.value());
  }
}

TEST_F(DeviceIdTest, PlaceholderIsReplacedOnlyByEnsure) {
  write("unknown-device");
  // Must come before ensure_device_id, which overwrites the placeholder.
  EXPECT_EQ(get_device_id(*state_).value(), "unknown-device");
  auto id = ensure_device_id(*state_);
  ASSERT_TRUE(id.ok());
  EXPECT_NE(id.value(), "unknown-device");
}

TEST(DeviceDisplayName, FallsBackToDesktop) {
  const char* saved_host = std::getenv("HOSTNAME");
  // Copied because the pointer from getenv may not survive the unsetenv and setenv calls below.
  const std::string host = saved_host ? saved_host : "";
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
  EXPECT_EQ(device_display_name(), "desktop");
  ::setenv("HOSTNAME", "box", 1);
  EXPECT_EQ(device_display_name(), "box");
  ::setenv("COMPUTERNAME", "", 1);
  // Set but empty is not the same as unset: the empty name is returned although HOSTNAME is "box".
  EXPECT_EQ(device_display_name(), "");
  ::unsetenv("COMPUTERNAME");
  if (saved_host)
    ::setenv("HOSTNAME", host.c_str(), 1);
  else
    ::unsetenv("HOSTNAME");
}

}  // namespace
}  // namespace tess::identity
