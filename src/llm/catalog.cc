/*
 * Supplies the model list and the price table, from the configured gateway if it answers and from
 * built-in values otherwise. Both public calls hand their path and built-in JSON to
 * fetch_catalog(), which answers a failed request, a status outside 200 to 299 or an unparsable
 * body with that fallback. Failure to build the HTTP client is returned as an error instead. A
 * gateway's JSON is passed on as parsed, so its fields are whatever the gateway sent.
 */
#include "llm/catalog.h"

#include <string>
#include <utility>

#include "base/json.h"
#include "net/clients.h"
#include "store/app_state.h"

namespace tess::llm {
namespace {

Json catalog_entry(std::string_view provider, std::string_view endpoint,
                   std::initializer_list<std::string_view> models) {
  Json names = Json::array();
  for (std::string_view m : models) names.push_back(std::string(m));
  Json entry = Json::object();
  entry["endpoint"] = std::string(endpoint);
  entry["models"] = std::move(names);
  entry["provider"] = std::string(provider);
  return entry;
}

Json price_row(std::string_view model, double input, double output) {
  Json row = Json::object();
  row["currency"] = "USD";
  row["inputPer1k"] = input;
  row["model"] = std::string(model);
  row["outputPer1k"] = output;
  return row;
}

}  // namespace

Json builtin_model_catalog() {
  Json models = Json::array();
  models.push_back(catalog_entry("openai", "https://api.openai.com/v1",
                                 {"gpt-4o", "gpt-4o-mini", "o3-mini", "gpt-4.1"}));
  models.push_back(catalog_entry(
      "anthropic", "https://api.anthropic.com",
      {"claude-3-5-sonnet-latest", "claude-3-opus-latest", "claude-3-haiku-20240307"}));
  // The endpoint is on the local machine, so these models depend on a server running there.
  models.push_back(
      catalog_entry("compatible", "http://127.0.0.1:11434/v1", {"llama3.2", "qwen2.5", "bge-m3"}));
  Json catalog = Json::object();
  catalog["models"] = std::move(models);
  catalog["source"] = "builtin";
  return catalog;
}

Json builtin_pricing_table() {
  Json rows = Json::array();
  rows.push_back(price_row("gpt-4o", 0.005, 0.015));
  rows.push_back(price_row("gpt-4o-mini", 0.00015, 0.0006));
  rows.push_back(price_row("claude-3-5-sonnet-latest", 0.003, 0.015));
  // A row of zeros is not the same as no row: "o3-mini" is in the built-in catalog but has no
  // price here, so a lookup by model can come back empty.
  rows.push_back(price_row("bge-m3", 0.0, 0.0));
  Json table = Json::object();
  table["models"] = std::move(rows);
  table["source"] = "builtin";
  // A fixed text that does not follow the rows; it has to be edited along with them.
  table["updatedAt"] = "2026-11-01";
  return table;
}

Result<Json> fetch_catalog(store::AppState& state, std::string_view path, const Json& fallback,
                           net::ProxyResolver& resolver) {
  std::string base = store::gateway_base_url(state);
  // Without a gateway no client is built and no request is made.
  if (base.empty()) return fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();

  http::ClientConfig config;
  config.default_headers = net::product_headers();
  config.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kCatalogTimeout);
  Result<http::Client> client = net::build_default_proxy_client(std::move(config), resolver);
  if (!client.ok()) return std::move(client).error();

  http::Request request;
  request.method = "GET";
  // Trailing slashes are gone from the base by now, so the path has to bring its own: "g//" and
  // "/x" give "g/x".
  request.url = base + std::string(path);
  Result<http::Response> response = client->send(request);
  // The result is tested first because the status can be read only when there is a response.
  if (!response.ok() || response->status < 200 || response->status > 299) return fallback;
  Result<Json> body = parse_json(response->body);
  if (!body.ok()) return fallback;
  return std::move(body).value();
}

Result<Json> models_list(store::AppState& state) {
  // The built-in list is an argument, so it is built on each call, even when the gateway answers.
  return fetch_catalog(state, kModelsListPath, builtin_model_catalog(),
                       net::process_proxy_resolver());
}

Result<Json> pricing_get(store::AppState& state) {
  return fetch_catalog(state, kModelsPricingPath, builtin_pricing_table(),
                       net::process_proxy_resolver());
}

}  // namespace tess::llm
