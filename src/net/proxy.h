// Which proxy a client of the system takes: the caller's proxy setting, else the first of
// the proxy environment variables, else the system proxy, else none; and the reports of
// that choice (proxy_status, the diagnostics line of chat calls), in which a proxy password
// never appears. Errors about an unusable proxy carry the code "proxy_invalid".
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/environment.h"
#include "net/proxy_source.h"
#include "net/system_proxy.h"
#include "records/records.h"

namespace tess::net {

// Consulted in this order; the first that is set, valid UTF-8 and not blank wins.
inline constexpr std::array<std::string_view, 6> kProxyEnvVars = {
    "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"};

struct ResolvedProxy {
  std::string url;  // always with a scheme
  ProxySource source = ProxySource::kUser;
  std::optional<std::string> env_var;  // the variable's name, for the environment only
  bool operator==(const ResolvedProxy&) const = default;
};

// Trimmed; "http://" is put in front when the text holds no "://".
std::string normalize_proxy_url(std::string_view text);
// A "socks5://" scheme in any letter case becomes "socks5h://", so that host names are
// resolved by the proxy; everything else is returned unchanged.
std::string prefer_socks5h(std::string_view url);
// The URL with its password shown as "***" ("scheme://user:***@host:port"); a URL without
// "://" or without "@" after it is returned unchanged.
std::string redact_proxy_url(std::string_view url);

// The environment and the system proxy that resolution reads. The system proxy is looked
// up once, on first need; concurrent first callers wait for that one lookup, and a later
// change of the system settings takes effect after a restart.
class ProxyResolver {
 public:
  // Both must outlive the resolver.
  ProxyResolver(const Environment& environment, SystemProxySource& system);

  const Environment& environment() const { return environment_; }

  // The cached system proxy, its address normalised ("http://" added, socks5h preferred). A
  // system address that cannot serve as a proxy URL counts as none and is reported once on
  // the diagnostics stream, so a damaged system setting never stops start-up.
  const std::optional<ResolvedProxy>& system_proxy();

 private:
  const Environment& environment_;
  SystemProxySource& system_;
  std::once_flag system_once_;
  std::optional<ResolvedProxy> system_proxy_;
};

// The resolver of this process: its environment and the platform's system proxy.
ProxyResolver& process_proxy_resolver();

// The proxy that applies, or nullopt for a direct connection. A blank user proxy defers to
// the environment, then the system. A user proxy whose scheme is not http, https, socks5,
// socks5h or socks4 gives "proxy_invalid: unsupported proxy scheme in <proxy, password
// hidden>; use http://host:port or socks5://host:port". Environment values are not checked.
Result<std::optional<ResolvedProxy>> resolve_proxy(
    std::string_view user_proxy, ProxyResolver& resolver = process_proxy_resolver());

// What proxy_status answers: enabled, the redacted URL, the source label and the variable,
// or enabled false with source "none"; the error is that of `resolve_proxy`.
Result<ProxyStatus> current_proxy_status(std::string_view user_proxy,
                                         ProxyResolver& resolver = process_proxy_resolver());

// For diagnostics lines: "none", the error text of an unusable user proxy, or the label
// ("environment:<variable>" for the environment), ":" and the redacted URL. Never fails.
std::string proxy_description(std::string_view user_proxy,
                              ProxyResolver& resolver = process_proxy_resolver());

}  // namespace tess::net
