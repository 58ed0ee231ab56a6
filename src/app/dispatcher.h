// The command dispatcher: every command call from the interface comes through
// `invoke_handler`, which matches the name against the command table, then runs the
// command at once (synchronous) or as one task on the shell's runtime (asynchronous).
// Every handled call is answered exactly once; an unhandled one is left to the shell,
// which rejects it with "Command {} not found".
#pragma once

#include <span>
#include <string_view>

#include "app/command_entry.h"
#include "platform/invoke.h"
#include "platform/shell.h"

namespace tess::app {

// Handles the call when its name is in the command table, byte for byte: the call is then
// moved out of `call` and answered (by the time this returns for a synchronous command,
// later from its task for the others; at once, with the runtime's reason, when its task
// cannot be started). Returns false and leaves `call` untouched for every other name. Holds
// no lock and keeps no state between calls.
bool invoke_handler(platform::Shell& shell, platform::Invoke& call);

// The same against another table, which must be sorted by `command_name_less`.
bool dispatch(std::span<const CommandEntry> table, platform::Shell& shell, platform::Invoke& call);

// Shorter names first, then bytewise: the order of the table, so a lookup compares only
// names of the same length.
constexpr bool command_name_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The command of that exact name, or null. No allocation.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

}  // namespace tess::app
