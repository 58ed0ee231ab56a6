#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "base/diag.h"
#include "base/json.h"

namespace tess::platform {
namespace {

namespace fs = std::filesystem;

// A hand-over is a working directory and a few arguments; more is not one.
constexpr size_t kMaxHandoverBytes = 64 * 1024;
// How long the listener waits for a connected launch to finish its message.
constexpr int kMessageTimeoutMs = 1000;
// How long the launch waits for the reply: the running instance answers once its window
// has been asked to show itself.
constexpr int kReplyTimeoutMs = 4000;
// The reply of a running instance that is finishing its work; silence means taken.
constexpr std::string_view kFinishingReply = "finishing\n";
// How often a launch waiting for a finishing instance tries the lock again.
constexpr std::chrono::milliseconds kLockRetry{50};
// How long a launch waiting for the profile tries only the lock before it tries the
// hand-over again.
constexpr std::chrono::milliseconds kHandoverRound{1000};

Error os_error(std::string_view what, int err) {
  return Error::text(std::string(what) + ": " + std::system_category().message(err));
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Only a socket that this user made is worth a hand-over: the working directory and the
// arguments are the user's own.
bool socket_is_ours(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Reads until the peer closes its side, the size limit, or the deadline.
std::optional<std::string> read_message(int fd) {
  std::string message;
  char buffer[4096];
  while (message.size() <= kMaxHandoverBytes) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kMessageTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return message;
    message.append(buffer, static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::optional<Handover> parse_handover(std::string_view text) {
  Result<Json> parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  Handover handover;
  const Json& cwd = (*parsed)["cwd"];
  if (cwd.is_string()) handover.cwd = cwd.get<std::string>();
  const Json& args = (*parsed)["args"];
  if (args.is_array()) {
    for (const Json& arg : args) {
      if (arg.is_string()) handover.args.push_back(arg.get<std::string>());
    }
  }
  return handover;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

InstancePlace instance_place(const fs::path& data_root,
                             const std::optional<fs::path>& runtime_dir) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(data_root, ec);
  if (ec) resolved = data_root;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(fnv1a64(resolved.string())));
  const std::string name = std::string("tessaloom-") + hash;
  const fs::path beside_root = resolved.parent_path() / ("." + name + ".lock");
  if (runtime_dir && !runtime_dir->empty() && fs::is_directory(*runtime_dir, ec)) {
    return {*runtime_dir / (name + ".lock"), *runtime_dir / (name + ".sock"), beside_root};
  }
  return {beside_root, resolved.parent_path() / ("." + name + ".sock"), fs::path()};
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const InstancePlace& place,
                                                                HandoverCallback on_handover) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->lock_fd_ =
      ::open(place.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (instance->lock_fd_ < 0) return os_error("cannot open " + place.lock_path.string(), errno);
  if (::flock(instance->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return instance;  // another process is the running instance
    return os_error("cannot lock " + place.lock_path.string(), errno);
  }
  if (!place.root_lock_path.empty()) {
    instance->root_lock_fd_ =
        ::open(place.root_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (instance->root_lock_fd_ < 0) {
      return os_error("cannot open " + place.root_lock_path.string(), errno);
    }
    if (::flock(instance->root_lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      // Running from another session (another runtime folder): a second instance all the
      // same, though it cannot reach the first one's socket.
      if (errno == EWOULDBLOCK) {
        instance->held_by_another_session_ = true;
        return instance;
      }
      return os_error("cannot lock " + place.root_lock_path.string(), errno);
    }
  }

  // Holding the lock, any socket file left at the path is a dead instance's.
  sockaddr_un final_addr{};
  const fs::path temp_path = place.socket_path.string() + "." + std::to_string(::getpid());
  sockaddr_un temp_addr{};
  if (!fill_address(place.socket_path, final_addr) || !fill_address(temp_path, temp_addr)) {
    return Error::text("socket path too long: " + place.socket_path.string());
  }
  instance->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (instance->listen_fd_ < 0) return os_error("cannot create socket", errno);
  ::unlink(temp_path.c_str());
  // Bound under a temporary name and made private before it takes the name that other
  // launches look for, so it is never reachable with looser permissions.
  if (::bind(instance->listen_fd_, reinterpret_cast<sockaddr*>(&temp_addr), sizeof temp_addr) !=
      0) {
    return os_error("cannot bind " + temp_path.string(), errno);
  }
  if (::chmod(temp_path.c_str(), 0600) != 0 || ::listen(instance->listen_fd_, 8) != 0 ||
      ::rename(temp_path.c_str(), place.socket_path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_path.c_str());
    return os_error("cannot listen on " + place.socket_path.string(), err);
  }
  instance->socket_path_ = place.socket_path;
  instance->wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (instance->wake_fd_ < 0) {
    const int err = errno;
    ::unlink(place.socket_path.c_str());
    return os_error("cannot create eventfd", err);
  }
  instance->primary_ = true;
  instance->on_handover_ = std::move(on_handover);
  SingleInstance* self = instance.get();
  instance->listener_ = std::thread([self] { self->listen_loop(); });
  return instance;
}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  close_fd(listen_fd_);
  close_fd(wake_fd_);
  close_fd(root_lock_fd_);
  close_fd(lock_fd_);
}

void SingleInstance::listen_loop() {
  ::pthread_setname_np(::pthread_self(), "tsl-instance");
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::optional<Handover> handover;
    if (peer_is_same_user(conn)) {
      if (std::optional<std::string> message = read_message(conn)) {
        handover = parse_handover(*message);
      }
    }
    HandoverReply reply = HandoverReply::kTaken;
    if (handover && on_handover_) reply = on_handover_(std::move(*handover));
    if (reply == HandoverReply::kFinishing) (void)write_all(conn, kFinishingReply);
    // Closing tells the launch that its hand-over was taken.
    close_fd(conn);
  }
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire_within(
    const InstancePlace& place, HandoverCallback on_handover, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    TESS_ASSIGN_OR_RETURN(std::unique_ptr<SingleInstance> instance, acquire(place, on_handover));
    if (instance->primary() || std::chrono::steady_clock::now() >= deadline) return instance;
    std::this_thread::sleep_for(kLockRetry);
  }
}

HandoverOutcome hand_over(const InstancePlace& place, const Handover& handover,
                          HandoverRetry retry) {
  sockaddr_un addr{};
  if (!fill_address(place.socket_path, addr)) return HandoverOutcome::kNotFound;
  Json message = Json::object();
  message["args"] = handover.args;
  message["cwd"] = handover.cwd;
  const std::string text = to_compact(message);
  for (int attempt = 0; attempt < retry.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(retry.interval);
    if (!socket_is_ours(place.socket_path)) continue;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close_fd(fd);
      continue;
    }
    const bool sent = write_all(fd, text) && ::shutdown(fd, SHUT_WR) == 0;
    std::string reply;
    bool reset = false;
    if (sent) {
      // Wait for the running instance to close its side: then it has the message. One that
      // died with the message unread (killed while it ended, say) resets the connection.
      pollfd pfd{fd, POLLIN, 0};
      char buffer[64];
      ssize_t n = 0;
      while (reply.size() < kFinishingReply.size() && ::poll(&pfd, 1, kReplyTimeoutMs) > 0 &&
             (n = ::read(fd, buffer, sizeof buffer)) > 0) {
        reply.append(buffer, static_cast<size_t>(n));
      }
      reset = n < 0 && errno == ECONNRESET;
    }
    close_fd(fd);
    if (!sent) continue;
    if (reset) return HandoverOutcome::kGone;
    return reply.starts_with(kFinishingReply) ? HandoverOutcome::kFinishing
                                              : HandoverOutcome::kTaken;
  }
  return HandoverOutcome::kNotFound;
}

namespace {

std::string_view waiting_reason(HandoverOutcome outcome) {
  switch (outcome) {
    case HandoverOutcome::kFinishing:
      return "the running instance is finishing its work; starting after it";
    case HandoverOutcome::kGone:
      return "the running instance ended without taking this launch; starting after it";
    case HandoverOutcome::kNotFound:
    case HandoverOutcome::kTaken:
      break;
  }
  return "the running instance does not answer; waiting for it to answer or end";
}

}  // namespace

Result<Claim> claim_instance(const InstancePlace& place, const HandoverCallback& on_handover,
                             const Handover& handover, std::chrono::milliseconds wait,
                             HandoverRetry retry) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  TESS_ASSIGN_OR_RETURN(std::unique_ptr<SingleInstance> instance,
                        SingleInstance::acquire(place, on_handover));
  bool told = false;
  while (!instance->primary()) {
    if (instance->held_by_another_session()) return Claim{ClaimOutcome::kElsewhere, nullptr};
    const HandoverOutcome outcome = hand_over(place, handover, retry);
    if (outcome == HandoverOutcome::kTaken) return Claim{ClaimOutcome::kHandedOver, nullptr};
    if (!told) diag("single instance", waiting_reason(outcome));
    told = true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Claim{ClaimOutcome::kStillHeld, nullptr};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    TESS_ASSIGN_OR_RETURN(instance, SingleInstance::acquire_within(place, on_handover,
                                                                   std::min(left, kHandoverRound)));
  }
  return Claim{ClaimOutcome::kRunning, std::move(instance)};
}

}  // namespace tess::platform
