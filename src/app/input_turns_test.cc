// The host's input taken in turns by several threads, over real pipes.

#include "app/host/input_turns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"

namespace tess::app {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_write();
    ::close(fds[0]);
  }
  void write(std::string_view bytes) const {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

void wait_until_waiting(InputTurns& turns, size_t threads) {
  while (turns.waiting_threads() < threads) std::this_thread::yield();
}

std::vector<std::string> texts(const InputTurns::Take& take) {
  std::vector<std::string> out;
  for (const InputLine& line : take.lines) out.push_back(line.too_long ? "<too long>" : line.text);
  return out;
}

TEST(InputTurns, EveryLineIsTakenOnceAndInOrderByWhicheverThreadWaits) {
  Pipe pipe;
  std::unique_ptr<InputTurns> turns = InputTurns::open(pipe.fds[0]);
  ASSERT_NE(turns, nullptr);
  constexpr int kLines = 3000;
  // Each thread keeps the lines it took with the order of its takes; the takes of one thread
  // follow each other, so its lines must come in increasing order.
  std::vector<std::vector<int>> taken(2);
  std::vector<std::thread> takers;
  for (size_t t = 0; t < taken.size(); ++t) {
    takers.emplace_back([&, t] {
      while (true) {
        InputTurns::Take take = turns->take();
        for (const InputLine& line : take.lines) taken[t].push_back(std::stoi(line.text));
        if (take.ended) return;
      }
    });
  }
  // Written in pieces that cut lines anywhere, so a line often comes in two reads.
  std::string all;
  for (int i = 0; i < kLines; ++i) all += std::to_string(i) + "\n";
  for (size_t at = 0, piece = 1; at < all.size(); at += piece, piece = piece % 23 + 1) {
    pipe.write(std::string_view(all).substr(at, piece));
  }
  pipe.close_write();
  for (std::thread& t : takers) t.join();

  std::vector<int> every;
  for (const std::vector<int>& lines : taken) {
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    every.insert(every.end(), lines.begin(), lines.end());
  }
  std::sort(every.begin(), every.end());
  ASSERT_EQ(every.size(), size_t{kLines});
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(every[static_cast<size_t>(i)], i);
  EXPECT_TRUE(turns->take().ended);
}

TEST(InputTurns, ATakeTellsWhetherAnotherThreadWaitsAndTheEndReachesEveryOne) {
  Pipe pipe;
  std::unique_ptr<InputTurns> turns = InputTurns::open(pipe.fds[0]);
  ASSERT_NE(turns, nullptr);
  // Alone: nobody else waits.
  pipe.write("alone\n");
  InputTurns::Take first = turns->take();
  EXPECT_EQ(texts(first), std::vector<std::string>{"alone"});
  EXPECT_FALSE(first.others_waiting);
  EXPECT_FALSE(first.ended);

  // Two waiting: the one the line wakes knows the other still waits.
  auto a = std::async(std::launch::async, [&] { return turns->take(); });
  auto b = std::async(std::launch::async, [&] { return turns->take(); });
  wait_until_waiting(*turns, 2);
  pipe.write("two\n");
  wait_until_waiting(*turns, 1);
  // The end of input, with a last line without its line break, ends the other wait too.
  pipe.write("last");
  pipe.close_write();
  std::vector<InputTurns::Take> takes;
  takes.push_back(a.get());
  takes.push_back(b.get());
  std::sort(takes.begin(), takes.end(),
            [](const auto& x, const auto& y) { return x.ended < y.ended; });
  EXPECT_EQ(texts(takes[0]), std::vector<std::string>{"two"});
  EXPECT_TRUE(takes[0].others_waiting);
  EXPECT_EQ(texts(takes[1]), std::vector<std::string>{"last"});
  EXPECT_TRUE(takes[1].ended);
  turns->wait_for_end();
  const InputTurns::Take after = turns->take();
  EXPECT_TRUE(after.ended);
  EXPECT_TRUE(after.lines.empty());
}

TEST(InputTurns, AnOverlongLineIsDroppedAsItComesAndTheNextOneServed) {
  Pipe pipe;
  std::unique_ptr<InputTurns> turns = InputTurns::open(pipe.fds[0], 8);
  ASSERT_NE(turns, nullptr);
  std::vector<std::string> got;
  std::thread taker([&] {
    while (true) {
      InputTurns::Take take = turns->take();
      for (std::string& text : texts(take)) got.push_back(std::move(text));
      if (take.ended) return;
    }
  });
  pipe.write("short\n0123456789");
  pipe.write("0123456789");
  pipe.write("tail\nnext\n");
  pipe.close_write();
  taker.join();
  EXPECT_EQ(got, (std::vector<std::string>{"short", "<too long>", "next"}));
}

TEST(InputTurns, InputThatEpollCannotWaitOnIsLeftToOneReader) {
  tess::testing::TempDir dir;
  const std::string file = (dir.path() / "requests.jsonl").string();
  const int regular = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(regular, 0);
  EXPECT_EQ(InputTurns::open(regular), nullptr);
  ::close(regular);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_EQ(InputTurns::open(null), nullptr);
  ::close(null);
}

}  // namespace
}  // namespace tess::app
