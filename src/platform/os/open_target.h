// Opening a folder, a document or a web link with the desktop's default handler. On Linux
// that handler is xdg-open, started from an argument vector with the target as its only
// argument, so characters such as &, |, ; or $ stay part of the target.
#pragma once

#include <string>

#include "base/error.h"

namespace tess::platform {

// Starts "xdg-open <target>" without waiting for it. The error is the operating system's
// message when xdg-open cannot be started; what the viewer does later is not observed.
Status open_with_default_handler(const std::string& target);

}  // namespace tess::platform
