/*
 * Gathers the results of three builder functions and the caller's asset provider into one value,
 * with no default icon.
 */
#include "config/app_context.h"

#include <utility>

namespace tess::config {

AppContext build_generated_context(AssetProvider assets) {
  return AppContext{
      .config = shell_config(),
      .package = package_info(),
      .default_window_icon = std::nullopt,
      .permissions = build_permission_table(),
      .assets = std::move(assets),
  };
}

}  // namespace tess::config
