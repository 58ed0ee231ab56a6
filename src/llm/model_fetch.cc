/*
 * Asks a provider which models it offers: the endpoint becomes a URL, one GET with the bearer key
 * goes out through the configured proxy, and the ids are picked from the JSON reply. A step that
 * cannot go on returns the empty list, so a caller cannot tell a failure from a provider without
 * models.
 */
#include "llm/model_fetch.h"

#include <algorithm>

#include "base/json.h"
#include "base/unicode_space.h"
#include "llm/internal/text.h"
#include "llm/wire_request.h"
#include "net/clients.h"

namespace tess::llm {

std::optional<std::string> models_url(std::string_view endpoint) {
  std::string_view text = trim_white_space(endpoint);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.size() < 7) return std::nullopt;
  if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
  if (text.ends_with("/models")) return std::string(text);
  return std::string(text) + "/models";
}

std::vector<std::string> parse_model_ids(const Json& body) {
  std::vector<std::string> ids;
  if (!body.is_object()) return ids;
  const auto data = body.find("data");
  if (data == body.end() || !data->is_array()) return ids;
  for (const Json& item : *data) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  // The order of these steps matters: unique drops only neighbouring duplicates, so it needs
  // sorted input, and the cut comes last so that duplicates do not use up places.
  std::stable_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > kMaxModelIds) ids.resize(kMaxModelIds);
  return ids;
}

std::vector<std::string> models_fetch_body(const ModelCfg& model, net::ProxyResolver& resolver) {
  // The checks that need no network come first, so a gateway configuration, a blank key or an
  // unusable endpoint returns before a client is built.
  if (is_gateway_mode(model)) return {};
  const std::string_view key = trim_white_space(model.api_key);
  if (key.empty()) return {};
  const std::optional<std::string> url = models_url(model.endpoint);
  if (!url) return {};
  Result<http::Client> client = net::build_llm_http_client(model.proxy, resolver);
  if (!client.ok()) return {};

  http::Request request;
  request.method = "GET";
  request.url = *url;
  request.headers = {{"Authorization", "Bearer " + std::string(key)}};
  request.timeout = kModelsFetchTimeout;
  Result<http::Response> response = client->send(request);
  if (!response.ok() || response->status < 200 || response->status > 299) return {};
  Result<Json> body = parse_json(response->body);
  if (!body.ok()) return {};
  return parse_model_ids(*body);
}

std::vector<std::string> models_fetch(ModelCfg model) {
  return models_fetch_body(model, net::process_proxy_resolver());
}

}  // namespace tess::llm
