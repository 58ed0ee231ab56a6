#include "platform/shell.h"

#include "platform/os/spawn.h"

namespace tess::platform {

Status Shell::restart(const std::filesystem::path& executable) {
  return exec_with_same_arguments(executable);
}

bool Shell::manage_erased(std::type_index type, std::shared_ptr<void> state) {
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
    if (known == type) return value;
  }
  return nullptr;
}

}  // namespace tess::platform
