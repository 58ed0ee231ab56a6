#include "app/dispatcher.h"

#include <algorithm>
#include <atomic>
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

bool dispatch(std::span<const CommandEntry> table, platform::Shell& shell, platform::Invoke& call) {
  const CommandEntry* entry = find_command(table, call.name);
  if (entry == nullptr) return false;
  if (entry->mode == Mode::kSync) {
    entry->glue(shell, std::move(call));
    return true;
  }
  // The task owns the call. A task the runtime does not start (it is shutting down, or no
  // thread can be had) is finished by the time spawn returns, its body never run: the call,
  // still untouched, is then answered here with the runtime's reason.
  auto owned = std::make_shared<platform::Invoke>(std::move(call));
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto body = [glue = entry->glue, &shell, owned, started] {
    started->store(true, std::memory_order_relaxed);
    glue(shell, std::move(*owned));
  };
  runtime::TaskHandle<void> task = entry->mode == Mode::kNetwork
                                       ? shell.runtime().spawn_network(std::move(body))
                                       : shell.runtime().spawn(std::move(body));
  if (task.is_finished() && !started->load(std::memory_order_relaxed)) {
    Status outcome = task.join();
    owned->responder.reject(outcome.ok() ? std::string(platform::kUnansweredMessage)
                                         : outcome.error().message());
  }
  return true;
}

bool invoke_handler(platform::Shell& shell, platform::Invoke& call) {
  return dispatch(command_table(), shell, call);
}

}  // namespace tess::app
