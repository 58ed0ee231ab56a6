// The table of the commands the interface can call, sorted for lookup by
// `command_name_less`. Each area adds its commands there, one line each.
#pragma once

#include <span>

#include "app/command_entry.h"

namespace tess::app {

std::span<const CommandEntry> command_table();

}  // namespace tess::app
