/*
 * Reads raw inotify records on a thread of its own and turns them into change events. The bytes of
 * each read are parsed into records, the folder tree takes these and returns the changed paths,
 * and those go to the sink as one event. An eventfd polled beside inotify lets the destructor wake
 * the reader. The tree is filled before the thread starts, so the two threads do not use it at
 * once.
 */
#include "library/watcher/inotify_notifier.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/escaped_exception.h"
#include "base/fd.h"
#include "library/watcher/inotify_tree.h"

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

class InotifyOps final : public WatchOps {
 public:
  explicit InotifyOps(int fd) : fd_(fd) {}
  int add(const fs::path& folder, bool follow_link) override {
    const int wd =
        ::inotify_add_watch(fd_, folder.c_str(), kEventMask | (follow_link ? 0 : IN_DONT_FOLLOW));
    // Watch descriptors are not negative, so a failure can be returned in the same int as -errno.
    return wd < 0 ? -errno : wd;
  }
  void remove(int wd) override { ::inotify_rm_watch(fd_, wd); }

 private:
  int fd_;
};

InotifyRecord::Kind record_kind(uint32_t mask) {
  using Kind = InotifyRecord::Kind;
  // Overflow and ended watches are sorted out first. The folder bit matters just for creation and
  // moves, so a deleted folder counts as a plain change.
  if (mask & IN_Q_OVERFLOW) return Kind::kOverflow;
  if (mask & IN_IGNORED) return Kind::kWatchGone;
  if (mask & IN_ISDIR) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return Kind::kFolderAppeared;
    if (mask & IN_MOVED_FROM) return Kind::kFolderLeft;
  }
  return Kind::kChange;
}

std::vector<InotifyRecord> parse_records(const char* data, size_t size) {
  std::vector<InotifyRecord> records;
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    // Copied rather than cast, as a char pointer promises no alignment for this type.
    inotify_event event;
    std::memcpy(&event, data + offset, sizeof event);
    const char* name = data + offset + sizeof(inotify_event);
    // A 16-byte header with a 16-byte name field moves the offset from 0 to 32; the name a.txt
    // then yields 5 characters once the padding is cut.
    offset += sizeof(inotify_event) + event.len;
    // A record whose name would run past the end is dropped instead of being read.
    if (offset > size) break;
    // The name is padded with zero bytes to the record's length.
    records.push_back(InotifyRecord{event.wd, record_kind(event.mask),
                                    std::string(name, ::strnlen(name, event.len))});
  }
  return records;
}

class InotifyNotifier final : public ChangeNotifier {
 public:
  InotifyNotifier(Fd inotify, Fd wake, std::shared_ptr<WatchChannel> sink)
      : inotify_(std::move(inotify)),
        wake_(std::move(wake)),
        ops_(inotify_.get()),
        sink_(std::move(sink)) {}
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
    // Filled here, then used only by the reader thread.
    tree_.emplace(ops_, folder,
                  [sink = sink_](std::string message) { sink->send(NotifierError{message}); });
    // Changes made after a watch is added but before the reader starts wait in the kernel's queue
    // until its first read.
    TESS_TRY(tree_->watch_root());
    try {
      reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      return Error::text(e.what());
    }
    return ok_status();
  }

 private:
  void read_loop() noexcept {
    // An exception leaving a thread function would end the program, so it is caught here and
    // written as a diagnostic line.
    const std::optional<std::string> what = escaped_exception([&] {
      alignas(inotify_event) char buffer[64 * 1024];
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      while (true) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          sink_->send(NotifierError{"poll failed: " + system_message(errno)});
          return;
        }
        // The wake-up is checked first, so a stop wins over records still waiting, which stay
        // unread.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
          sink_->send(NotifierError{"inotify descriptor failed"});
          return;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t len = ::read(inotify_.get(), buffer, sizeof buffer);
        if (len < 0) {
          // The descriptor is non-blocking, so a read that finds nothing gives EAGAIN and the loop
          // polls again.
          if (errno == EINTR || errno == EAGAIN) continue;
          sink_->send(NotifierError{"read failed: " + system_message(errno)});
          return;
        }
        const std::vector<InotifyRecord> records = parse_records(buffer, static_cast<size_t>(len));
        std::vector<fs::path> changed = tree_->take(records);
        // An empty event would still restart the watcher's quiet period, so none is sent.
        if (!changed.empty()) sink_->send(ChangeEvent{std::move(changed)});
      }
    });
    if (what) diag_line("[watch] error: notifier stopped: " + *what);
  }

  Fd inotify_;
  Fd wake_;
  // Declared after inotify_, whose descriptor its initializer reads, and before tree_, which is
  // built on it.
  InotifyOps ops_;
  std::shared_ptr<WatchChannel> sink_;
  std::optional<InotifyTree> tree_;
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
