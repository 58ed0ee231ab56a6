/*
 * Builds the application state step by step and returns at the first failure, so the shell is
 * handed only a complete state.
 */
#include "app/host/host_store.h"

#include <optional>
#include <string>

#include "app/net/clients.h"
#include "store/data_root.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace tess::app {

Result<std::shared_ptr<store::AppState>> open_store_for_host(platform::Shell& shell) {
  TESS_ASSIGN_OR_RETURN(
      const std::filesystem::path root,
      store::resolve_data_root(store::DataRootEnv::from_process(std::string(), std::nullopt)));
  TESS_ASSIGN_OR_RETURN(sqlite::Connection conn,
                        store::open_database((root / "tessaloom.db").string()));
  // Must be read before `conn` is moved into the application state below.
  std::string gateway_url = store::get_setting(conn, "gateway_url", "");
  Result<http::Client> client = net::build_shared_client();
  if (!client.ok()) {
    // Unlike the two steps above, which pass their errors on unchanged, this one adds a prefix
    // naming the step.
    return Error::text("failed to build shared HTTP client: " + client.error().message());
  }
  std::shared_ptr<store::AppState> state =
      store::new_app_state(std::move(conn), root, std::move(gateway_url),
                           std::make_shared<http::Client>(std::move(client).value()), nullptr);
  // Not moved, since the same pointer is returned to the caller.
  shell.manage(state);
  return state;
}

}  // namespace tess::app
