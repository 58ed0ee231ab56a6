// The desktop commands of the interface: start with the desktop session, the default data
// folder, and opening a folder, a document or a web link with the desktop's default
// handler. None of them touches the database.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace tess::platform {

// Hands a folder, document or link to the desktop (xdg-open); injected by tests.
using Opener = std::function<Status(const std::string& target)>;

// True when the autostart entry exists and is enabled; false in a sandboxed package.
// Never fails.
bool autostart_get();

// Writes or removes the autostart entry. Errors: "autostart_unavailable_in_store_build" in a
// sandboxed package, the operating system's message. Removing a missing entry succeeds.
Status autostart_set(bool enabled);

// The folder "Tessaloom" in the user profile ($USERPROFILE, else $HOME, else "."). Reads no
// file and never fails.
std::string data_dir_default();

// Shows the path: a folder, or a regular file of one of the supported document kinds, is
// handed to the desktop; any other file (a program, a script with its execute bit, a
// desktop entry) shows the folder that holds it, so that nothing is ever run. Errors:
// "path_not_found: {path}" when the path has no metadata, the operating system's message
// when the opener cannot be started.
Status open_in_explorer(std::string path);
Status open_in_explorer_with(const std::string& path, const Opener& open);

// Opens an http or https link (trimmed of Unicode white space, letter case kept) in the
// default browser; whatever the launch does, the answer is null. Error:
// "invalid_url: Only http/https links are supported".
Status open_external_url(std::string url);
Status open_external_url_with(const std::string& url, const Opener& open);

}  // namespace tess::platform
