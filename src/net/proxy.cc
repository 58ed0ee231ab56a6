#include "net/proxy.h"

#include <memory>
#include <utility>

#include "base/ascii.h"
#include "base/diag.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "wrap/http/http.h"

namespace tess::net {
namespace {

constexpr std::array<std::string_view, 5> kUserProxySchemes = {"http://", "https://", "socks5://",
                                                               "socks5h://", "socks4://"};

std::optional<ResolvedProxy> proxy_from_environment(const Environment& environment) {
  for (const std::string_view name : kProxyEnvVars) {
    const std::optional<std::string> value = environment.get(name);
    if (!value || !is_valid_utf8(*value)) continue;
    if (trim_white_space(*value).empty()) continue;
    return ResolvedProxy{prefer_socks5h(normalize_proxy_url(*value)), ProxySource::kEnvironment,
                         std::string(name)};
  }
  return std::nullopt;
}

}  // namespace

std::string_view proxy_source_label(ProxySource source) {
  switch (source) {
    case ProxySource::kUser:
      return "user";
    case ProxySource::kEnvironment:
      return "environment";
    case ProxySource::kWindowsRegistry:
      return "windows-registry";
    case ProxySource::kWindowsWinhttp:
      return "windows-winhttp";
  }
  return kNoProxyLabel;
}

std::string normalize_proxy_url(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "http://" + std::string(trimmed);
}

std::string prefer_socks5h(std::string_view url) {
  constexpr std::string_view kSocks5 = "socks5://";
  if (!starts_with_ascii_ci(url, kSocks5)) return std::string(url);
  return "socks5h://" + std::string(url.substr(kSocks5.size()));
}

std::string redact_proxy_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::string_view rest = url.substr(scheme_end + 3);
  const size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view user_part = rest.substr(0, at);
  std::string_view user = user_part.substr(0, user_part.find(':'));
  if (user.empty()) user = "***";
  std::string out(url.substr(0, scheme_end));
  out.append("://").append(user).append(":***@").append(rest.substr(at + 1));
  return out;
}

ProxyResolver::ProxyResolver(const Environment& environment, SystemProxySource& system)
    : environment_(environment), system_(system) {}

const std::optional<ResolvedProxy>& ProxyResolver::system_proxy() {
  std::call_once(system_once_, [this] {
    const std::optional<SystemProxy> found = lookup_system_proxy(system_);
    if (!found) return;
    std::string url = prefer_socks5h(normalize_proxy_url(found->address));
    if (const Status usable = http::check_proxy_url(url); !usable.ok()) {
      diag("proxy", "ignoring the system proxy " + redact_proxy_url(url) + " (" +
                        std::string(proxy_source_label(found->source)) +
                        "): " + usable.error().message());
      return;
    }
    system_proxy_ = ResolvedProxy{std::move(url), found->source, std::nullopt};
  });
  return system_proxy_;
}

ProxyResolver& process_proxy_resolver() {
  static const std::unique_ptr<SystemProxySource> system = platform_system_proxy_source();
  static ProxyResolver resolver(process_environment(), *system);
  return resolver;
}

Result<std::optional<ResolvedProxy>> resolve_proxy(std::string_view user_proxy,
                                                   ProxyResolver& resolver) {
  const std::string_view trimmed = trim_white_space(user_proxy);
  if (!trimmed.empty()) {
    const std::string normalized = normalize_proxy_url(trimmed);
    const std::string lower = ascii_lower(normalized);
    bool supported = false;
    for (const std::string_view scheme : kUserProxySchemes) supported |= lower.starts_with(scheme);
    if (!supported) {
      return Error::coded("proxy_invalid", "unsupported proxy scheme in " +
                                               redact_proxy_url(trimmed) +
                                               "; use http://host:port or socks5://host:port");
    }
    return std::optional<ResolvedProxy>(
        ResolvedProxy{prefer_socks5h(normalized), ProxySource::kUser, std::nullopt});
  }
  if (auto from_environment = proxy_from_environment(resolver.environment())) {
    return std::optional<ResolvedProxy>(std::move(from_environment));
  }
  return resolver.system_proxy();
}

Result<ProxyStatus> current_proxy_status(std::string_view user_proxy, ProxyResolver& resolver) {
  TESS_ASSIGN_OR_RETURN(const std::optional<ResolvedProxy> proxy,
                        resolve_proxy(user_proxy, resolver));
  ProxyStatus status;
  if (!proxy) {
    status.source = std::string(kNoProxyLabel);
    return status;
  }
  status.enabled = true;
  status.url = redact_proxy_url(proxy->url);
  status.source = std::string(proxy_source_label(proxy->source));
  status.env_var = proxy->env_var;
  return status;
}

std::string proxy_description(std::string_view user_proxy, ProxyResolver& resolver) {
  Result<std::optional<ResolvedProxy>> resolved = resolve_proxy(user_proxy, resolver);
  if (!resolved.ok()) return resolved.error().message();
  const std::optional<ResolvedProxy>& proxy = *resolved;
  if (!proxy) return std::string(kNoProxyLabel);
  std::string out(proxy_source_label(proxy->source));
  if (proxy->env_var) out.append(":").append(*proxy->env_var);
  out.append(":").append(redact_proxy_url(proxy->url));
  return out;
}

}  // namespace tess::net
