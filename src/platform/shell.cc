/*
 * Gates outgoing events and keeps the application's shared states. Both emit calls meet in
 * emit_event_json, which checks the name before the virtual send_event runs. States sit in one
 * list searched by type, guarded by states_mu_.
 */
#include "platform/shell.h"

#include "base/json_writer.h"
#include "platform/os/spawn.h"

namespace tess::platform {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Explicit ranges keep the result independent of the locale: "index:progress" passes,
    // "index.progress" stops at the dot.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status Shell::emit_event(std::string_view name, const OrderedJson& payload) {
  return emit_event_json(name, json_text(payload));
}

Status Shell::emit_event_json(std::string_view name, std::string payload_json) {
  if (!valid_event_name(name)) {
    return Error::coded("invalid_event_name",
                        "event names may hold only letters, digits, '-', '/', ':' and '_'");
  }
  return send_event(name, std::move(payload_json));
}

Status Shell::restart(const std::filesystem::path& executable) {
  return exec_with_same_arguments(executable);
}

bool Shell::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  // One lock spans search and insertion, so two threads registering the same type cannot both
  // succeed.
  std::lock_guard lock(states_mu_);
  for (const auto& [known, value] : states_) {
    if (known == type) return false;
  }
  states_.emplace_back(type, std::move(state));
  return true;
}

std::shared_ptr<void> Shell::state_erased(std::type_index type) const {
  std::lock_guard lock(states_mu_);
  for (const auto& [known, value] : states_) {
    // The copy is made under the lock and shares ownership, so it stays valid when states_ later
    // reallocates.
    if (known == type) return value;
  }
  return nullptr;
}

}  // namespace tess::platform
