// The constant configuration the desktop shell is started from: product identity, the one
// frameless main window "main", the production and development content security
// policies, development and packaging settings and the updater's settings. Nothing here is
// read at run time and no user setting changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/csp.h"

namespace tess::config {

inline constexpr std::string_view kProductName = "Tessaloom";
// Reverse-domain identifier; it also names one older data location.
inline constexpr std::string_view kAppIdentifier = "com.tessaloom.client";
inline constexpr std::string_view kMainWindowLabel = "main";

// The page is served under this custom scheme; every request of the page starts with
// kPageOrigin.
inline constexpr std::string_view kPageScheme = "tessaloom";
inline constexpr std::string_view kPageOrigin = "tessaloom://localhost";
// The plain-HTTP origins that the policies name for the shell's local-file asset protocol
// (off in this configuration) and for its command channel.
inline constexpr std::string_view kAssetProtocolOrigin = "http://asset.localhost";
inline constexpr std::string_view kCommandChannelOrigin = "http://ipc.localhost";

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // empty: no pre-release
  std::string build;  // empty: no build metadata
  bool operator==(const SemVer&) const = default;
};

struct ProductConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;  // not set
};

// The identity the shell reports to the page and the updater.
struct PackageInfo {
  std::string display_name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct WindowConfig {
  std::string label;
  std::string page;  // an asset path of the embedded interface, without the leading "/"
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool centered = false;  // no position given
  bool maximized = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  Rgba background;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool https_scheme = false;
  bool javascript = true;
  bool link_preview = true;
  bool general_autofill = true;
};

struct SecurityConfig {
  CspPolicy csp;
  CspPolicy dev_csp;
  // Directives the shell must leave as configured when it serves a page; empty: the shell
  // may add hashes and nonces to every directive.
  std::vector<std::string> csp_unmodifiable;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_frame = false;
  std::vector<std::string> capabilities;
  bool global_interface_object = false;
  bool tray_icon = false;
};

struct BuildConfig {
  std::string dev_url;
  // The front-end folder whose files become the embedded asset table.
  std::string frontend_dist;
  bool remove_unused_commands = false;
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // Base64 of a minisign public key file (a comment line and the key line, each ending in
  // "\n"); empty when the build was configured without a release key.
  std::string pubkey;
};

struct ShellConfig {
  ProductConfig product;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  UpdaterConfig updater;
};

// The production and development policies, in their configured directive order.
CspPolicy production_csp();
CspPolicy development_csp();

// "major.minor.patch" with an optional "-pre-release" and "+build"; none for other text.
std::optional<SemVer> parse_semver(std::string_view text);
// The version written back as text, as the update commands report it.
std::string semver_text(const SemVer& v);

PackageInfo package_info();
ShellConfig shell_config();

// The configured window of that label, or null.
const WindowConfig* find_window(const ShellConfig& config, std::string_view label);

}  // namespace tess::config
