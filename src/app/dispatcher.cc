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

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  const auto it = std::lower_bound(
      table.begin(), table.end(), name,
      [](const CommandSpec& spec, std::string_view n) { return command_name_less(spec.name, n); });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

bool dispatch(std::span<const CommandSpec> table, platform::Shell& shell, platform::Invoke& call) {
  const CommandSpec* spec = find_command(table, call.name);
  if (spec == nullptr) return false;
  if (spec->mode == Mode::kSync) {
    spec->glue(shell, std::move(call));
    return true;
  }
  // The task owns the call; when the runtime drops it unstarted (shutdown), the call's
  // responder is destroyed unanswered and rejects it, so the page still hears back.
  auto owned = std::make_shared<platform::Invoke>(std::move(call));
  auto body = [glue = spec->glue, &shell, owned] { glue(shell, std::move(*owned)); };
  if (spec->mode == Mode::kNetwork) {
    shell.runtime().spawn_network(std::move(body));
  } else {
    shell.runtime().spawn(std::move(body));
  }
  return true;
}

bool invoke_handler(platform::Shell& shell, platform::Invoke& call) {
  return dispatch(command_table(), shell, call);
}

}  // namespace tess::app
