// The one constant value the desktop shell is built from: the shell configuration, the
// package data, the default window icon, the shell permission table and the provider of
// the embedded interface assets. Built once per process before the shell exists, then only
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "config/asset_provider.h"
#include "config/permissions.h"
#include "config/shell_config.h"

namespace tess::config {

struct WindowIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct AppContext {
  ShellConfig config;
  PackageInfo package;
  // Absent on Linux: an ELF executable carries no icon resource, and the setup sequence
  // sets the window's icon from the program's own PNG.
  std::optional<WindowIcon> default_window_icon;
  ShellPermissionTable permissions;
  AssetProvider assets;
};

// Assembles the context around `assets` (moved in as given). Cannot fail.
AppContext build_generated_context(AssetProvider assets);

}  // namespace tess::config
