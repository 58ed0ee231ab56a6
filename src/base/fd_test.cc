/*
 * Exercises opening and reading on real files, pipes, links and devices inside a temporary
 * directory made for each test. The first test compares outcomes as plain strings and sends every
 * path through both open_regular_file and read_regular_file, which must agree. The other two pin
 * down the byte limit and the blocking mode of the returned descriptor.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/ids.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// The random directory name keeps concurrent runs apart. Removal takes an error_code so that a
// failed cleanup does not throw from the destructor.
class OpenRegularFileTest : public ::testing::Test {
 protected:
  OpenRegularFileTest() : dir_(fs::temp_directory_path() / ("tess-fd-" + random_uuid_simple())) {
    fs::create_directories(dir_);
  }
  ~OpenRegularFileTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Folds success and failure into one comparable string; the "ok:" prefix keeps file contents from
// passing for an error message.
std::string open_outcome(const fs::path& path) {
  Result<Fd> fd = open_regular_file(path);
  if (!fd.ok()) return fd.error().message();
  Result<std::string> text = read_all(fd->get(), 1 << 20, Error::text("too large"));
  return text.ok() ? "ok:" + *text : text.error().message();
}

TEST_F(OpenRegularFileTest, OnlyARegularFileIsOpenedAndNothingWaits) {
  // A FIFO with no writer would block a plain open for good; a pipe end named through
  // /proc is the command stream itself when it is standard input.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);
  // Both ends stay open until the loop is done, because the /proc path below names the read end
  // only while that descriptor exists.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::ofstream(dir_ / "plain.txt") << "words";
  fs::create_directory(dir_ / "folder.txt");
  fs::create_symlink(dir_ / "pipe.txt", dir_ / "link-to-pipe.txt");
  fs::create_symlink(dir_ / "plain.txt", dir_ / "link-to-plain.txt");

  struct Case {
    fs::path path;
    std::string want;
  };
  // Links are followed, so a link is judged by the kind of its target.
  const Case cases[] = {
      {dir_ / "plain.txt", "ok:words"},
      {dir_ / "link-to-plain.txt", "ok:words"},
      {dir_ / "pipe.txt", "Not a regular file (FIFO)"},
      {dir_ / "link-to-pipe.txt", "Not a regular file (FIFO)"},
      {"/proc/self/fd/" + std::to_string(ends[0]), "Not a regular file (FIFO)"},
      {"/dev/zero", "Not a regular file (character device)"},
      {dir_ / "folder.txt", "Is a directory"},
      {dir_ / "missing.txt", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(open_outcome(c.path), c.want);
    // Reading the whole file at once refuses and answers the same.
    Result<std::string> read = read_regular_file(c.path, 1 << 20, Error::text("too large"));
    EXPECT_EQ(read.ok() ? "ok:" + *read : read.error().message(), c.want);
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(OpenRegularFileTest, TheOpenedFileBlocksAgainAndReadsStopAtTheLimit) {
  std::ofstream(dir_ / "big.txt") << std::string(100, 'x');
  Result<Fd> fd = open_regular_file(dir_ / "big.txt");
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  // No hint is passed, so read_all looks the size up itself and refuses 100 > 99 before reading a
  // byte.
  Result<std::string> capped = read_all(fd->get(), 99, Error::text("too large"));
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().message(), "too large");
}

TEST_F(OpenRegularFileTest, AWholeReadStopsAtTheLimit) {
  std::ofstream(dir_ / "big.txt") << std::string(100, 'x');
  Result<std::string> capped = read_regular_file(dir_ / "big.txt", 99, Error::text("too large"));
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().message(), "too large");
  // A limit equal to the size must pass both the early size check and the running check, since
  // each refuses only what is greater.
  Result<std::string> whole = read_regular_file(dir_ / "big.txt", 100, Error::text("too large"));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, std::string(100, 'x'));
}

}  // namespace
}  // namespace tess
