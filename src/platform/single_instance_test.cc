#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/ids.h"

namespace tess::platform {
namespace {

namespace fs = std::filesystem;

class TempProfile {
 public:
  TempProfile() : home_(fs::temp_directory_path() / ("tess-instance-" + random_uuid_simple())) {
    fs::create_directories(home_);
  }
  ~TempProfile() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  fs::path root() const { return home_ / "Tessaloom"; }
  const fs::path& home() const { return home_; }

 private:
  fs::path home_;
};

// Collects hand-overs as the listener thread delivers them.
class Inbox {
 public:
  HandoverCallback callback(HandoverReply reply = HandoverReply::kTaken) {
    return [this, reply](Handover h) {
      {
        std::lock_guard lock(mu_);
        got_.push_back(std::move(h));
      }
      cv_.notify_all();
      return reply;
    };
  }
  std::optional<Handover> wait_first() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !got_.empty(); })) {
      return std::nullopt;
    }
    return got_.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Handover> got_;
};

TEST(InstancePlace, IsNamedAfterTheDataRootAndPrefersTheRuntimeFolder) {
  TempProfile a, b;
  const InstancePlace pa = instance_place(a.root(), std::nullopt);
  EXPECT_EQ(pa.lock_path.parent_path(), a.home());
  EXPECT_TRUE(pa.lock_path.filename().string().starts_with(".tessaloom-"));
  EXPECT_EQ(pa.socket_path.extension(), ".sock");

  const InstancePlace in_runtime_a = instance_place(a.root(), b.home());
  const InstancePlace in_runtime_b = instance_place(b.root(), b.home());
  EXPECT_EQ(in_runtime_a.socket_path.parent_path(), b.home());
  EXPECT_NE(in_runtime_a.socket_path, in_runtime_b.socket_path);
  // A runtime folder that does not exist is passed over.
  EXPECT_EQ(instance_place(a.root(), b.home() / "missing").lock_path, pa.lock_path);
}

TEST(SingleInstance, ASecondLaunchHandsOverToTheRunningOne) {
  TempProfile profile;
  const InstancePlace place = instance_place(profile.root(), std::nullopt);
  Inbox inbox;
  auto first = SingleInstance::acquire(place, inbox.callback());
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE((*first)->primary());

  struct stat st {};
  ASSERT_EQ(::stat(place.socket_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(place.lock_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second acquisition is a second launch: the lock is taken, nothing listens.
  auto second = SingleInstance::acquire(place, nullptr);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_FALSE((*second)->primary());

  ASSERT_EQ(hand_over(place, Handover{{"/docs/a file.pdf", "--flag"}, "/work/here"}),
            HandoverOutcome::kTaken);
  std::optional<Handover> got = inbox.wait_first();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, (std::vector<std::string>{"/docs/a file.pdf", "--flag"}));
  EXPECT_EQ(got->cwd, "/work/here");

  // The running instance going away frees the profile for the next launch.
  second->reset();
  first->reset();
  EXPECT_FALSE(fs::exists(place.socket_path));
  auto next = SingleInstance::acquire(place, nullptr);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE((*next)->primary());
}

TEST(SingleInstance, ALaunchThatFindsNoListenerGivesUpAfterItsAttempts) {
  TempProfile profile;
  const InstancePlace place = instance_place(profile.root(), std::nullopt);
  // The lock is held but the socket is not there yet: the moment between the running
  // instance's lock and its listener.
  const int fd = ::open(place.lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto second = SingleInstance::acquire(place, nullptr);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE((*second)->primary());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hand_over(place, Handover{}, HandoverRetry{4, std::chrono::milliseconds(5)}),
            HandoverOutcome::kNotFound);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
  ::close(fd);
}

// A running instance whose window is gone says so; the launch then waits for it to end and
// becomes the running instance itself.
TEST(SingleInstance, ALaunchToldTheInstanceIsFinishingStartsOnceItHasEnded) {
  TempProfile profile;
  const InstancePlace place = instance_place(profile.root(), std::nullopt);
  Inbox inbox;
  auto first = SingleInstance::acquire(place, inbox.callback(HandoverReply::kFinishing));
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(hand_over(place, Handover{{}, "/"}), HandoverOutcome::kFinishing);
  ASSERT_TRUE(inbox.wait_first().has_value());

  // While the first one still runs, a short wait ends without the lock.
  auto too_soon = SingleInstance::acquire_within(place, nullptr, std::chrono::milliseconds(120));
  ASSERT_TRUE(too_soon.ok()) << too_soon.error().message();
  EXPECT_FALSE((*too_soon)->primary());

  // The first one ends while the launch waits: the launch takes its place.
  std::thread ending([&first] { first->reset(); });
  auto next = SingleInstance::acquire_within(place, nullptr, std::chrono::seconds(30));
  ending.join();
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_TRUE((*next)->primary());
  EXPECT_TRUE(fs::exists(place.socket_path));
}

TEST(SingleInstance, AStaleSocketOfADeadInstanceIsReplaced) {
  TempProfile profile;
  const InstancePlace place = instance_place(profile.root(), std::nullopt);
  { std::ofstream(place.socket_path) << "left behind"; }
  Inbox inbox;
  auto first = SingleInstance::acquire(place, inbox.callback());
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE((*first)->primary());
  ASSERT_EQ(hand_over(place, Handover{{}, "/"}), HandoverOutcome::kTaken);
  EXPECT_TRUE(inbox.wait_first().has_value());
}

}  // namespace
}  // namespace tess::platform
