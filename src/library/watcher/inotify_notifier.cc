#include "library/watcher/inotify_notifier.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/diag.h"

namespace tess::library {
namespace {

namespace fs = std::filesystem;

// Every kind of change; which one happened does not matter to the watcher.
constexpr uint32_t kEventMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

std::string system_message(int err) {
  return std::error_code(err, std::system_category()).message();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// True when `path` is `top` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& top) {
  auto p = path.begin();
  for (auto t = top.begin(); t != top.end(); ++t, ++p) {
    if (p == path.end() || *p != *t) return false;
  }
  return true;
}

class InotifyNotifier final : public ChangeNotifier {
 public:
  InotifyNotifier(Fd inotify, Fd wake, std::shared_ptr<WatchChannel> sink)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), sink_(std::move(sink)) {}
  InotifyNotifier(const InotifyNotifier&) = delete;
  InotifyNotifier& operator=(const InotifyNotifier&) = delete;

  ~InotifyNotifier() override {
    if (!reader_.joinable()) return;
    const uint64_t one = 1;
    // The reader polls the eventfd beside inotify, so it wakes at once.
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    reader_.join();
  }

  Status watch(const fs::path& folder) override {
    root_ = folder;
    // The folder itself may be reached through a link; the folders below it may not.
    const int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kEventMask);
    if (wd < 0) return Error::text(system_message(errno));
    folders_[wd] = folder;
    add_subtree(folder, nullptr);
    try {
      reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      return Error::text(e.what());
    }
    return ok_status();
  }

 private:
  // Until the reader thread starts, the caller's thread owns `folders_`; from then on only
  // the reader touches it.
  bool add_watch(const fs::path& dir, bool& limit_reported) {
    const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kEventMask | IN_DONT_FOLLOW);
    if (wd < 0) {
      // A folder that vanished or cannot be read is skipped, as the folder walk does; running
      // out of watches is worth one message per walk.
      const int err = errno;
      if ((err == ENOSPC || err == ENOMEM) && !limit_reported) {
        limit_reported = true;
        sink_->send(NotifierError{"cannot watch " + dir.string() + ": " + system_message(err)});
      }
      return false;
    }
    folders_[wd] = dir;
    return true;
  }

  // Watches every folder below `top` (already watched), depth first; appends the regular
  // files met to `files` when it is given.
  void add_subtree(const fs::path& top, std::vector<fs::path>* files) {
    bool limit_reported = false;
    std::vector<fs::path> stack{top};
    while (!stack.empty()) {
      const fs::path dir = std::move(stack.back());
      stack.pop_back();
      std::error_code ec;
      fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        const fs::file_status status = it->symlink_status(status_ec);
        if (status_ec) continue;
        if (fs::is_directory(status)) {
          if (add_watch(it->path(), limit_reported)) stack.push_back(it->path());
        } else if (files != nullptr && fs::is_regular_file(status)) {
          files->push_back(it->path());
        }
      }
    }
  }

  // A folder moved away: its watches and those below it go. A move within the tree comes
  // back as a new folder.
  void forget_subtree(const fs::path& top) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (is_within(it->second, top)) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Appends the paths of one read's events; true when the kernel's queue overflowed.
  bool take_events(const char* data, size_t size, std::vector<fs::path>& changed) {
    bool overflow = false;
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
      inotify_event event;
      std::memcpy(&event, data + offset, sizeof event);
      const char* name = data + offset + sizeof(inotify_event);
      offset += sizeof(inotify_event) + event.len;
      if (event.mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      if (event.mask & IN_IGNORED) {
        folders_.erase(event.wd);
        continue;
      }
      auto folder = folders_.find(event.wd);
      if (folder == folders_.end()) continue;
      // The name is padded with zero bytes to the record's length.
      const fs::path path = event.len > 0
                                ? folder->second / std::string(name, ::strnlen(name, event.len))
                                : folder->second;
      if (event.mask & IN_ISDIR) {
        bool limit_reported = false;
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && add_watch(path, limit_reported)) {
          add_subtree(path, &changed);
        } else if (event.mask & IN_MOVED_FROM) {
          forget_subtree(path);
        }
      }
      changed.push_back(path);
    }
    return overflow;
  }

  // Events were lost: every file is reported, and folders that came meanwhile are watched.
  void rescan(std::vector<fs::path>& changed) {
    diag_line("[watch] event queue overflowed; rescanning " + root_.string());
    const int wd = ::inotify_add_watch(inotify_.get(), root_.c_str(), kEventMask);
    if (wd < 0) {
      sink_->send(
          NotifierError{"rescan of " + root_.string() + " failed: " + system_message(errno)});
      return;
    }
    folders_[wd] = root_;
    add_subtree(root_, &changed);
  }

  void send_unique(std::vector<fs::path> changed) {
    std::unordered_set<std::string> seen;
    std::vector<fs::path> unique;
    unique.reserve(changed.size());
    for (fs::path& path : changed) {
      if (seen.insert(path.native()).second) unique.push_back(std::move(path));
    }
    if (!unique.empty()) sink_->send(ChangeEvent{std::move(unique)});
  }

  void read_loop() noexcept {
    try {
      alignas(inotify_event) char buffer[64 * 1024];
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      while (true) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          sink_->send(NotifierError{"poll failed: " + system_message(errno)});
          return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
          sink_->send(NotifierError{"inotify descriptor failed"});
          return;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t len = ::read(inotify_.get(), buffer, sizeof buffer);
        if (len < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          sink_->send(NotifierError{"read failed: " + system_message(errno)});
          return;
        }
        std::vector<fs::path> changed;
        if (take_events(buffer, static_cast<size_t>(len), changed)) rescan(changed);
        send_unique(std::move(changed));
      }
    } catch (const std::exception& e) {
      diag_line(std::string("[watch] error: notifier stopped: ") + e.what());
    } catch (...) {
      diag_line("[watch] error: notifier stopped");
    }
  }

  Fd inotify_;
  Fd wake_;
  std::shared_ptr<WatchChannel> sink_;
  fs::path root_;
  std::unordered_map<int, fs::path> folders_;  // watch descriptor -> folder path
  std::thread reader_;
};

}  // namespace

Result<std::unique_ptr<ChangeNotifier>> make_inotify_notifier(std::shared_ptr<WatchChannel> sink) {
  Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return Error::text(system_message(errno));
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return Error::text(system_message(errno));
  return std::unique_ptr<ChangeNotifier>(
      std::make_unique<InotifyNotifier>(std::move(inotify), std::move(wake), std::move(sink)));
}

}  // namespace tess::library
