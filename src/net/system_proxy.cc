#include "net/system_proxy.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace tess::net {
namespace {

// Linux keeps no system-wide proxy setting of its own; the proxy environment variables are
// what applies there, and those are read before the system proxy anyway.
class NoSystemProxy final : public SystemProxySource {
 public:
  std::optional<InternetSettings> internet_settings() override { return std::nullopt; }
  std::optional<std::string> winhttp_report() override { return std::nullopt; }
};

std::string_view strip_word_punctuation(std::string_view word) {
  constexpr std::string_view kStripped = "\"'(),;";
  while (!word.empty() && kStripped.find(word.front()) != std::string_view::npos) {
    word.remove_prefix(1);
  }
  while (!word.empty() && kStripped.find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  return word;
}

std::optional<std::string> host_and_port(std::string_view word) {
  if (word.find("://") != std::string_view::npos) return std::nullopt;
  if (std::count(word.begin(), word.end(), ':') != 1) return std::nullopt;
  const size_t colon = word.find(':');
  const std::string_view host = word.substr(0, colon);
  const std::string_view port = word.substr(colon + 1);
  if (host.empty() || port.empty()) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace

std::unique_ptr<SystemProxySource> platform_system_proxy_source() {
  return std::make_unique<NoSystemProxy>();
}

std::optional<std::string> pick_proxy_entry(std::string_view list, std::string_view prefix) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    const std::string_view part = trim_white_space(list.substr(start, end - start));
    if (part.starts_with(prefix)) return std::string(trim_white_space(part.substr(prefix.size())));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> system_proxy_registry(const std::optional<InternetSettings>& settings) {
  if (!settings || !settings->proxy_enable || *settings->proxy_enable == 0) return std::nullopt;
  if (!settings->proxy_server) return std::nullopt;
  const std::string_view server = trim_white_space(*settings->proxy_server);
  if (server.empty()) return std::nullopt;
  std::optional<std::string> entry = pick_proxy_entry(server, "https=");
  if (!entry) entry = pick_proxy_entry(server, "http=");
  if (entry && entry->empty()) return std::nullopt;
  std::string chosen = entry ? *entry : std::string(server);
  if (chosen.find('=') != std::string::npos) return std::nullopt;
  return chosen;
}

std::optional<std::string> system_proxy_netsh(const std::optional<std::string>& report) {
  if (!report) return std::nullopt;
  const std::string text = utf8_lossy_per_byte(*report);
  if (ascii_lower(text).find("direct access") != std::string::npos ||
      text.find("直接访问") != std::string::npos) {
    return std::nullopt;
  }
  std::optional<std::string> candidate;
  for (const std::string_view word : split_white_space(text)) {
    if (auto address = host_and_port(strip_word_punctuation(word))) candidate = std::move(address);
  }
  return candidate;
}

std::optional<SystemProxy> lookup_system_proxy(SystemProxySource& source) {
  if (auto address = system_proxy_registry(source.internet_settings())) {
    return SystemProxy{std::move(*address), ProxySource::kWindowsRegistry};
  }
  if (auto address = system_proxy_netsh(source.winhttp_report())) {
    return SystemProxy{std::move(*address), ProxySource::kWindowsWinhttp};
  }
  return std::nullopt;
}

}  // namespace tess::net
