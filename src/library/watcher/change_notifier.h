// The file-system change notifier of a folder watcher, behind a small interface so that
// tests can feed the watcher's channel themselves. The application's notifier is Linux
// inotify (inotify_notifier.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"
#include "library/watcher/watch_channel.h"

namespace tess::library {

class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;
  // Starts reporting every change below `folder`, at any depth, into the channel the
  // notifier was made with. Called once. The error is the notifier's own message.
  virtual Status watch(const std::filesystem::path& folder) = 0;
};
// Destroying the notifier ends the watch: once the destructor returns nothing more is sent.

// Makes a notifier that delivers into `sink`; the error is the notifier's own message.
using NotifierFactory =
    std::function<Result<std::unique_ptr<ChangeNotifier>>(std::shared_ptr<WatchChannel> sink)>;

}  // namespace tess::library
