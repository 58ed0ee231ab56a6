/*
 * Fills the startup callbacks: three point straight at a subsystem's function, while the model
 * load goes through a lambda that takes the embedder out of the application state.
 */
#include "app/app_services.h"

#include "identity/token_refresh.h"
#include "indexing/embed_engine.h"
#include "indexing/local_model/local_model.h"
#include "library/folder_watch.h"
#include "retrieval/vector_load.h"
#include "store/app_state.h"

namespace tess::app {

StartupServices app_services() {
  StartupServices services;
  services.load_local_model = [](store::AppState& state) -> Status {
    // A null embedder becomes a coded error here, before the dereference below.
    if (state.embedder == nullptr) return Error::coded("embed_onnx_init", "model unavailable");
    return indexing::init_local_model(*state.embedder);
  };
  services.warm_vector_cache = retrieval::warm_vector_cache;
  services.start_folder_watch = library::start_watched_kb;
  services.refresh_identity = identity::identity_refresh_on_focus;
  return services;
}

}  // namespace tess::app
