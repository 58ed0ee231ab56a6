#include "net/clients.h"

#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace tess::net {
namespace {

// Hosts reached directly. For a proxy from the environment the bypass variable applies too,
// as it would for any program that honours those variables.
std::string bypass_list(const ResolvedProxy& proxy, const Environment& environment) {
  std::string list(kLoopbackBypass);
  if (proxy.source != ProxySource::kEnvironment) return list;
  for (const std::string_view name : {"no_proxy", "NO_PROXY"}) {
    const std::optional<std::string> value = environment.get(name);
    if (!value || !is_valid_utf8(*value)) continue;
    const std::string_view hosts = trim_white_space(*value);
    if (hosts.empty()) continue;
    if (hosts == "*") return "*";
    return list + "," + std::string(hosts);
  }
  return list;
}

Result<http::ClientConfig> with_proxy(http::ClientConfig config, std::string_view user_proxy,
                                      ProxyResolver& resolver) {
  TESS_ASSIGN_OR_RETURN(const std::optional<ResolvedProxy> proxy,
                        resolve_proxy(user_proxy, resolver));
  config.proxy.reset();
  if (!proxy) return config;
  config.proxy = http::ProxyConfig{proxy->url, bypass_list(*proxy, resolver.environment()),
                                   redact_proxy_url(proxy->url)};
  return config;
}

}  // namespace

http::Headers product_headers() {
  return {{std::string(kProductHeaderName), std::string(kProductHeaderValue)}};
}

Result<http::Client> build_http_client(http::ClientConfig builder, std::string_view user_proxy,
                                       ProxyResolver& resolver) {
  TESS_ASSIGN_OR_RETURN(http::ClientConfig config,
                        with_proxy(std::move(builder), user_proxy, resolver));
  // The system proxy was checked when it was looked up; a user proxy is checked here.
  // Environment values are used as they stand: a bad one fails the requests, not the build.
  if (config.proxy && !trim_white_space(user_proxy).empty()) {
    if (const Status usable = http::check_proxy_url(config.proxy->url); !usable.ok()) {
      return Error::coded("proxy_invalid", "cannot parse proxy " + config.proxy->shown_as + ": " +
                                               usable.error().message());
    }
  }
  Result<http::Client> client = http::build_client(std::move(config));
  if (!client.ok()) {
    return Error::coded("proxy_invalid", "cannot build HTTP client: " + client.error().message());
  }
  return client;
}

http::ClientConfig shared_client_config() {
  http::ClientConfig config;
  config.default_headers = product_headers();
  config.pool_idle_timeout = std::chrono::seconds(90);
  config.tcp_keepalive = std::chrono::seconds(30);
  config.pool_max_idle = 8;
  return config;
}

Result<http::Client> build_shared_client(ProxyResolver& resolver) {
  return build_http_client(shared_client_config(), "", resolver);
}

Result<http::Client> build_llm_http_client(std::string_view proxy, ProxyResolver& resolver) {
  http::ClientConfig config;
  config.connect_timeout = std::chrono::seconds(5);
  config.pool_idle_timeout = std::chrono::seconds(90);
  config.tcp_keepalive = std::chrono::seconds(30);
  config.pool_max_idle = 8;
  return build_http_client(std::move(config), proxy, resolver);
}

Result<http::Client> build_default_proxy_client(http::ClientConfig builder,
                                                ProxyResolver& resolver) {
  // An empty user proxy never fails to resolve.
  Result<http::ClientConfig> config = with_proxy(std::move(builder), "", resolver);
  if (!config.ok()) return std::move(config).error();
  return http::build_client(std::move(config).value());
}

http::Client build_plain_client(ProxyResolver& resolver) {
  // A service that accepts and never answers must not hold a command for good.
  http::ClientConfig config;
  config.connect_timeout = kPlainConnectTimeout;
  config.timeout = kPlainTotalTimeout;
  http::ClientConfig fallback = config;
  config.default_headers = product_headers();
  Result<http::Client> client = build_default_proxy_client(std::move(config), resolver);
  if (client.ok()) return std::move(client).value();
  Result<http::Client> bare = http::build_client(std::move(fallback));
  return bare.ok() ? std::move(bare).value() : http::Client();
}

}  // namespace tess::net
