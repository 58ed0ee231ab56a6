// Where the proxy of a client came from, with the labels that proxy_status and the
// diagnostics line of chat calls show.
#pragma once

#include <string_view>

namespace tess::net {

enum class ProxySource { kUser, kEnvironment, kWindowsRegistry, kWindowsWinhttp };

// "user", "environment", "windows-registry" or "windows-winhttp". The label of no proxy
// at all is kNoProxyLabel.
std::string_view proxy_source_label(ProxySource source);

inline constexpr std::string_view kNoProxyLabel = "none";

}  // namespace tess::net
