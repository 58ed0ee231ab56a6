// The Linux change notifier: inotify watches on the folder and every folder below it, read
// on a thread of the notifier's own. New folders get watches as they appear (their files
// are reported, since they may have been written before the watch existed); when the
// kernel's event queue overflows, the whole tree is rescanned and every file reported.
// Symbolic links below the folder are not followed.
#pragma once

#include <memory>

#include "library/watcher/change_notifier.h"

namespace tess::library {

// The error is the system's message of a failed inotify or eventfd creation.
Result<std::unique_ptr<ChangeNotifier>> make_inotify_notifier(std::shared_ptr<WatchChannel> sink);

}  // namespace tess::library
