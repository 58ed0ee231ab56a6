#include "app/dispatcher.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/command_table.h"

namespace tess::app {

std::string state_not_managed(std::string_view command) {
  std::string text = "state not managed for field `state` on command `";
  text.append(command).append("`. You must call `.manage()` before using this command");
  return text;
}

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const CommandEntry& entry, std::string_view n) {
                                     return command_name_less(entry.name, n);
                                   });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

bool dispatch(std::span<const CommandEntry> table, platform::Shell& shell, platform::Invoke& call,
              TaskPlace place) {
  const CommandEntry* entry = find_command(table, call.name);
  if (entry == nullptr) return false;
  if (entry->mode == Mode::kSync ||
      (entry->mode == Mode::kAsync && place == TaskPlace::kCallingThread)) {
    entry->glue(shell, std::move(call));
    return true;
  }
  // The task owns the call; when the runtime drops it unstarted (shutdown), the call's
  // responder is destroyed unanswered and rejects it, so the page still hears back.
  auto owned = std::make_shared<platform::Invoke>(std::move(call));
  auto body = [glue = entry->glue, &shell, owned] { glue(shell, std::move(*owned)); };
  if (entry->mode == Mode::kNetwork) {
    shell.runtime().spawn_network(std::move(body));
  } else {
    shell.runtime().spawn(std::move(body));
  }
  return true;
}

bool invoke_handler(platform::Shell& shell, platform::Invoke& call, TaskPlace place) {
  return dispatch(command_table(), shell, call, place);
}

}  // namespace tess::app
