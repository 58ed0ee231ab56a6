// The Windows system proxy: the current user's Internet Settings in the registry, else the
// WinHTTP proxy that "netsh winhttp show proxy" reports. Reading those is the platform's
// part (`SystemProxySource`); turning what was read into one proxy address is done here by
// pure functions, the same on every platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy_source.h"

namespace tess::net {

// The values "ProxyEnable" and "ProxyServer" of the key
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings"; a value that is missing or
// cannot be read is nullopt.
struct InternetSettings {
  std::optional<uint32_t> proxy_enable;
  std::optional<std::string> proxy_server;
};

class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  // The current user's Internet Settings; nullopt when the key cannot be opened.
  virtual std::optional<InternetSettings> internet_settings() = 0;
  // The standard output of "netsh winhttp show proxy", run without a console window and
  // whatever its exit status; nullopt when the command cannot be started.
  virtual std::optional<std::string> winhttp_report() = 0;
};

// The source of this platform. Linux has no system proxy: it reports neither settings nor
// a WinHTTP report.
std::unique_ptr<SystemProxySource> platform_system_proxy_source();

// In the ";"-separated `list`, the first trimmed part that begins with `prefix` (exact,
// case-sensitive) gives the rest after the prefix, trimmed, which may be empty.
std::optional<std::string> pick_proxy_entry(std::string_view list, std::string_view prefix);

// The proxy address of the Internet Settings: nothing unless ProxyEnable is set and not 0;
// the "https=" entry of ProxyServer, else its "http=" entry, else the whole value. An empty
// entry or a value that still holds "=" (a list naming only other schemes) gives nothing.
std::optional<std::string> system_proxy_registry(const std::optional<InternetSettings>& settings);

// The last "host:port" word of a WinHTTP report, or nothing when the report says that WinHTTP
// connects directly (in English or Chinese) or holds no such word.
std::optional<std::string> system_proxy_netsh(const std::optional<std::string>& report);

struct SystemProxy {
  std::string address;  // as the system holds it, usually without a scheme
  ProxySource source = ProxySource::kWindowsRegistry;
  bool operator==(const SystemProxy&) const = default;
};

// The registry first, then WinHTTP; nothing when neither yields an address.
std::optional<SystemProxy> lookup_system_proxy(SystemProxySource& source);

}  // namespace tess::net
