/*
 * Hands xdg-open to spawn_detached, which does the lookup, forking and error reporting.
 */
#include "platform/os/open_target.h"

#include "platform/os/spawn.h"

namespace tess::platform {

Status open_with_default_handler(const std::string& target) {
  return spawn_detached({"xdg-open", target});
}

}  // namespace tess::platform
