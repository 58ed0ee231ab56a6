// One entry of the dispatcher's command table: the command's name, where it runs and the
// glue that reads its arguments, runs its body and answers (command.h builds the glue).
#pragma once

#include <string>
#include <string_view>

#include "platform/invoke.h"
#include "platform/shell.h"

namespace tess::app {

// kSync runs on the caller's thread, kAsync as a runtime task, kNetwork on the runtime's
// network threads (the commands whose work is a call to a remote service).
enum class Mode { kSync, kAsync, kNetwork };

// Reads the JSON arguments of `call` in order, runs the body and answers `call` once.
using CommandGlue = void (*)(platform::Shell& shell, platform::Invoke call);

struct CommandEntry {
  std::string_view name;
  Mode mode = Mode::kSync;
  CommandGlue glue = nullptr;
};

// "state not managed for field `state` on command `{name}`. You must call `.manage()`
// before using this command".
std::string state_not_managed(std::string_view command);

}  // namespace tess::app
