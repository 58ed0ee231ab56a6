#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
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

// The profile's lock and socket as a running instance holds them, without its listener's
// answers: the test decides when it dies.
class HeldProfile {
 public:
  explicit HeldProfile(const InstancePlace& place) {
    lock_ = ::open(place.lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(::flock(lock_, LOCK_EX), 0);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(place.socket_path.c_str());  // a dead holder's, as a new one replaces it
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, place.socket_path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
  }
  HeldProfile(const HeldProfile&) = delete;
  HeldProfile& operator=(const HeldProfile&) = delete;
  ~HeldProfile() { die(); }

  // Waits until a launch's message has arrived, and leaves it unread.
  bool wait_for_launch() {
    conn_ = ::accept(listener_, nullptr, nullptr);
    char first = 0;
    return conn_ >= 0 && ::recv(conn_, &first, 1, MSG_PEEK) == 1;
  }
  // As a kill does: every descriptor closes, the socket file stays behind.
  void die() {
    for (int* fd : {&conn_, &listener_, &lock_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  int lock_ = -1;
  int listener_ = -1;
  int conn_ = -1;
};

// A running instance that dies with the launch's message still unread (killed while it
// ended, its descriptors not yet closed) has taken nothing: the launch starts itself.
TEST(SingleInstance, AnInstanceThatDiesBeforeTakingTheHandOverIsGone) {
  TempProfile profile;
  const InstancePlace place = instance_place(profile.root(), std::nullopt);
  HeldProfile held(place);
  std::optional<HandoverOutcome> outcome;
  std::thread launch([&] { outcome = hand_over(place, Handover{{}, "/"}); });
  ASSERT_TRUE(held.wait_for_launch());
  held.die();
  launch.join();
  EXPECT_EQ(outcome, HandoverOutcome::kGone);

  std::optional<Result<Claim>> claim;
  HeldProfile dying(place);
  std::thread relaunch([&] {
    claim = claim_instance(place, nullptr, Handover{{}, "/"}, std::chrono::seconds(30));
  });
  ASSERT_TRUE(dying.wait_for_launch());
  dying.die();
  relaunch.join();
  ASSERT_TRUE(claim->ok()) << (*claim).error().message();
  EXPECT_EQ((*claim)->outcome, ClaimOutcome::kRunning);
  EXPECT_TRUE((*claim)->instance->primary());
}

// A holder that never answers nor ends: the launch says so when its wait is over, and one
// that answers takes the launch.
TEST(SingleInstance, ALaunchEndsWithWhatTheHolderOfTheProfileDid) {
  TempProfile profile;
  const InstancePlace place = instance_place(profile.root(), std::nullopt);
  const HandoverRetry quick{2, std::chrono::milliseconds(5)};
  {
    const int lock = ::open(place.lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    Result<Claim> held =
        claim_instance(place, nullptr, Handover{}, std::chrono::milliseconds(200), quick);
    ::close(lock);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(held->outcome, ClaimOutcome::kStillHeld);
    EXPECT_EQ(held->instance, nullptr);
  }
  Inbox inbox;
  auto running = SingleInstance::acquire(place, inbox.callback());
  ASSERT_TRUE(running.ok());
  Result<Claim> taken = claim_instance(place, nullptr, Handover{}, std::chrono::seconds(30));
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->outcome, ClaimOutcome::kHandedOver);
  EXPECT_TRUE(inbox.wait_first().has_value());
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
