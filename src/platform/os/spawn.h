// Starting a desktop program (the link and folder opener) from an argument vector: never
// through a shell string, so no character of an argument can start anything else. The
// program is detached from this process: it is not waited for, it reads and writes
// nothing of our standard input and output, and it never lingers as a zombie.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tess::platform {

// Runs argv[0] (looked up on PATH when it holds no '/') with argv[1..] as its arguments,
// in a new session, stdin and stdout on /dev/null, stderr inherited, no other descriptor
// of ours open. Returns once the program has been started; the error is the operating
// system's message when it could not be found or executed.
Status spawn_detached(const std::vector<std::string>& argv);

// Replaces this process by `executable`, given the arguments this process was started with
// (argv[0] becomes the executable's path), the same environment and no descriptor but the
// standard three. Returns only on failure, with the operating system's message.
Status exec_with_same_arguments(const std::filesystem::path& executable);

}  // namespace tess::platform
