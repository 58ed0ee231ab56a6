// One running instance per user profile. The first launch takes an exclusive lock and
// listens on a local socket; a later launch finds the lock taken, hands its working
// directory and arguments to the running instance over that socket and ends. Both files
// are private to the user (mode 0600) and named after a hash of the data root, so two
// profiles (a test's own HOME among them) never meet.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tess::platform {

// Where the lock and the socket of one profile live.
struct InstancePlace {
  std::filesystem::path lock_path;
  std::filesystem::path socket_path;
  // A lock file beside the data root, locked too: another runtime folder gives other lock
  // and socket names, but the same data root. Empty when it is `lock_path` itself.
  std::filesystem::path root_lock_path;
};

// Under `runtime_dir` (XDG_RUNTIME_DIR) when it is given and is a folder, else in the data
// root's parent folder. The names carry 16 hex digits of the FNV-1a hash of the data root's
// path with every symbolic link resolved, so every path to it gives the same names:
// "tessaloom-<hash>.lock" and "tessaloom-<hash>.sock" (hidden with a leading "." in the
// parent folder). Not the folder's inode: the first start after a migration puts a new
// folder in the data root's place while it runs, and a later launch must still meet its lock.
InstancePlace instance_place(const std::filesystem::path& data_root,
                             const std::optional<std::filesystem::path>& runtime_dir);

// What a second launch hands over; the running instance may ignore both.
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// What the running instance answers a hand-over.
enum class HandoverReply {
  kTaken,      // it shows its window (or will, once it has one)
  kFinishing,  // its window is gone and it is finishing its work before it ends
};

// Called on the listener's own thread, once per hand-over; the launch waits for the reply, so
// it should come within a second or two.
using HandoverCallback = std::function<HandoverReply(Handover)>;

class SingleInstance {
 public:
  // Takes the lock, and an advisory lock on the data root folder. When both are free, this
  // process is the running instance: the socket is
  // bound and a listener thread passes each hand-over from a process of the same user to
  // `on_handover`. When another process holds it, the result is not primary and nothing
  // listens. Errors are the operating system's messages (the lock file cannot be created,
  // the socket cannot be bound or its path is too long).
  static Result<std::unique_ptr<SingleInstance>> acquire(const InstancePlace& place,
                                                         HandoverCallback on_handover);
  // acquire, tried again every few milliseconds while another process holds the lock, until
  // this process is the running instance or `limit` has passed (then the result is not
  // primary). For a launch that was told the running instance is finishing.
  static Result<std::unique_ptr<SingleInstance>> acquire_within(const InstancePlace& place,
                                                                HandoverCallback on_handover,
                                                                std::chrono::milliseconds limit);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // Stops and joins the listener and removes the socket; the lock is released with its
  // descriptor (the lock file stays, so that no later launch locks a file another holds).
  ~SingleInstance();

  bool primary() const { return primary_; }
  // Not primary because an instance of another session (another runtime folder, so another
  // socket) holds the data root: no hand-over can reach it.
  bool held_by_another_session() const { return held_by_another_session_; }

 private:
  SingleInstance() = default;
  void listen_loop();

  bool primary_ = false;
  bool held_by_another_session_ = false;
  int lock_fd_ = -1;
  int root_lock_fd_ = -1;  // the lock file beside the data root, held while this instance runs
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that ends the listener
  std::filesystem::path socket_path_;
  HandoverCallback on_handover_;
  std::thread listener_;
};

struct HandoverRetry {
  int attempts = 40;
  std::chrono::milliseconds interval{25};
};

enum class HandoverOutcome {
  kNotFound,   // no running instance answered in time; the caller exits all the same
  kTaken,      // the running instance has it
  kFinishing,  // the running instance is ending; the caller may start once it has
  kGone,       // it ended with the message unread; the caller may start once it has
};

// The second launch's side: connects to the running instance, trying `retry.attempts`
// times `retry.interval` apart, sends the hand-over and waits for the reply. A running
// instance that closes without a word has taken it (as one of an earlier version does).
HandoverOutcome hand_over(const InstancePlace& place, const Handover& handover,
                          HandoverRetry retry = {});

enum class ClaimOutcome {
  kRunning,     // this process is the running instance
  kHandedOver,  // the running instance took the hand-over
  kElsewhere,   // an instance of another session holds the data root
  kStillHeld,   // another process held the profile, without taking it, for the whole wait
};

struct Claim {
  ClaimOutcome outcome = ClaimOutcome::kStillHeld;
  std::unique_ptr<SingleInstance> instance;  // the running instance's, when kRunning
};

// What a launch does: it becomes the running instance, or hands over to the one that runs.
// A holder that does not take the hand-over (it is finishing, died with the message unread,
// or has no listener: not up yet, or gone while its lock is still held) is waited for up to
// `wait`; the hand-over is tried again each round, for a holder that was only starting.
Result<Claim> claim_instance(const InstancePlace& place, const HandoverCallback& on_handover,
                             const Handover& handover, std::chrono::milliseconds wait,
                             HandoverRetry retry = {});

}  // namespace tess::platform
