/*
 * Builds the shared state and gives access to the two kinds of value callers read from it: the
 * gateway address held in memory and the client configuration stored in the database. Each
 * accessor takes the one lock it needs and drops it before returning, so callers receive copies.
 * The address is cleaned up at each read, and the state keeps the text it was given.
 */
#include "store/app_state.h"

#include <utility>

#include "base/unicode_space.h"
#include "store/db/settings.h"

namespace tess::store {

AppState::AppState(sqlite::Connection connection, std::filesystem::path data_root,
                   std::string gateway_url_text, std::shared_ptr<http::Client> http_client,
                   std::shared_ptr<indexing::EmbedEngine> embed_engine)
    : data_dir(std::move(data_root)),
      http(std::move(http_client)),
      embedder(std::move(embed_engine)),
      db(std::move(connection)),
      gateway_url(std::move(gateway_url_text)) {}

std::shared_ptr<AppState> new_app_state(sqlite::Connection connection,
                                        std::filesystem::path data_root, std::string gateway_url,
                                        std::shared_ptr<http::Client> http_client,
                                        std::shared_ptr<indexing::EmbedEngine> embed_engine) {
  return std::make_shared<AppState>(std::move(connection), std::move(data_root),
                                    std::move(gateway_url), std::move(http_client),
                                    std::move(embed_engine));
}

std::string trim_gateway_url(std::string_view url) {
  std::string_view s = trim_white_space(url);
  const auto strip_slashes = [&] {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  };
  strip_slashes();
  if (s.ends_with("/api/v1")) s.remove_suffix(7);
  if (s.ends_with("/v1")) s.remove_suffix(3);
  strip_slashes();
  return std::string(s);
}

std::string gateway_base_url(const AppState& state) {
  std::string copy;
  {
    // The block ends the lock's hold once the text is copied; trimming works on the copy.
    auto url = state.gateway_url.lock();
    if (url.poisoned()) return {};
    copy = *url;
  }
  return trim_gateway_url(copy);
}

namespace {

std::string setting_or_empty(const AppState& state, std::string_view key) {
  auto db = state.db.lock();
  return get_setting(*db, key, "");
}

}  // namespace

std::string client_config_setting(const AppState& state) {
  return setting_or_empty(state, "client_config");
}

Status store_client_config(const AppState& state, std::string_view config_json) {
  auto db = state.db.lock();
  return set_setting(*db, "client_config", config_json);
}

}  // namespace tess::store
