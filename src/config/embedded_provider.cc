/*
 * Builds a new provider over the three built-in tables per call.
 */
#include "config/embedded_assets.h"

namespace tess::config {

AssetProvider embedded_asset_provider() {
  return AssetProvider(embedded_asset_table(), embedded_script_hashes(), embedded_page_hashes());
}

}  // namespace tess::config
