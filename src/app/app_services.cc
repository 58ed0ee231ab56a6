#include "app/app_services.h"

#include "identity/token_refresh.h"
#include "library/folder_watch.h"
#include "retrieval/vector_load.h"

namespace tess::app {

StartupServices app_services() {
  StartupServices services;
  services.warm_vector_cache = retrieval::warm_vector_cache;
  services.start_folder_watch = library::start_watched_kb;
  services.refresh_identity = identity::identity_refresh_on_focus;
  return services;
}

}  // namespace tess::app
