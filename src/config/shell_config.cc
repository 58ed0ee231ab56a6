/*
 * Supplies the fixed settings the shell starts from: identity, main window, security policies,
 * build, bundle and updater settings. shell_config assembles them into a fresh value on each call,
 * taking the version and the updater key from the release stamp and the rest from constants.
 * package_info reads the same stamp but holds the version as parsed numbers, which parse_semver
 * extracts and semver_text can write back.
 */
#include "config/shell_config.h"

#include <charconv>

#include "base/release_stamp.h"

namespace tess::config {

// The order of directives and sources is part of the result: the tests compare the policy text
// byte for byte.
CspPolicy production_csp() {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"img-src", {"'self'", "data:", "blob:", "asset:", std::string(kAssetProtocolOrigin)}},
      {"connect-src", {"'self'", "ipc:", std::string(kCommandChannelOrigin), "https:", "http:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-ancestors", {"'none'"}},
  };
}

// Looser than production for scripts, with inline code and eval allowed, and open to HTTP and
// WebSocket connections on any local port.
CspPolicy development_csp() {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"connect-src",
       {"'self'", "ipc:", std::string(kCommandChannelOrigin), "https:", "http://localhost:*",
        "http://127.0.0.1:*", "ws://localhost:*", "ws://127.0.0.1:*"}},
  };
}

// Cuts the text from the back: build, then pre-release, then the three numbers.
// "1.2.3-rc.1+build.7" gives build "build.7", pre-release "rc.1" and the core "1.2.3".
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The "+" must be handled before the "-", because build metadata may hold a dash: in "1.2.3+a-b"
  // the dash would otherwise start a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view digits = text.substr(0, dot);
    // Leaves an error for no digits or a value too large for 64 bits; a sign or a space is not
    // accepted either.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

// Empty parts are left out together with their "-" or "+", so 10.0.0 with build "meta" becomes
// "10.0.0+meta".
std::string semver_text(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

PackageInfo package_info() {
  return PackageInfo{
      .display_name = std::string(kProductName),
      // The build refuses a version that is not a semantic version.
      .version = parse_semver(release_stamp().version).value_or(SemVer{}),
      .authors = "Tessaloom",
      .description = "Tessaloom local-first knowledge agent",
      .package_name = "tessaloom",
  };
}

namespace {

WindowConfig main_window() {
  WindowConfig w;
  // The grants in permissions.cc match this same constant; a window with another label would get
  // none of the shell operations.
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.inner_size = {1440, 900};
  w.min_inner_size = {1180, 720};
  w.max_inner_size = std::nullopt;
  w.centered = true;
  w.maximized = true;
  // The page draws its own title bar and calls the window operations to minimise,
  // maximise and close.
  w.decorations = false;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  // Opaque #F5F3EE.
  w.background = Rgba{245, 243, 238, 255};
  w.create = true;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.fullscreen = false;
  w.transparent = false;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.shadow = true;
  w.drag_drop = true;
  w.zoom_hotkeys = false;
  w.browser_extensions = false;
  w.incognito = false;
  w.https_scheme = false;
  w.javascript = true;
  w.link_preview = true;
  w.general_autofill = true;
  return w;
}

}  // namespace

// Returns a new value each time, so a caller may change its copy without affecting others.
ShellConfig shell_config() {
  ShellConfig c;
  c.product = ProductConfig{
      .product_name = std::string(kProductName),
      .version = release_stamp().version,
      .identifier = std::string(kAppIdentifier),
      .main_binary_name = std::nullopt,
  };
  c.windows.push_back(main_window());

  // Both policies are always filled in; no choice between them is made here.
  c.security.csp = production_csp();
  c.security.dev_csp = development_csp();
  c.security.csp_unmodifiable = {};
  c.security.freeze_prototype = false;
  c.security.asset_protocol = false;
  c.security.asset_protocol_scope = {};
  c.security.isolation_frame = false;
  c.security.capabilities = {};
  c.security.global_interface_object = false;
  c.security.tray_icon = false;

  c.build.dev_url = "http://127.0.0.1:1420/";
  // Relative to the project root; its files are embedded when the program is built.
  c.build.frontend_dist = "ui";
  c.build.remove_unused_commands = false;

  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};

  // The names in double braces are stored as written; nothing is filled in here.
  c.updater.endpoints = {
      "https://api.tessaloom.com/api/v1/updates/{{target}}/{{arch}}/{{current_version}}"};
  // The release key is a build setting; the secret half stays with the release maintainer.
  c.updater.pubkey = release_stamp().pubkey;
  return c;
}

// The pointer leads into config.windows, so it is valid only while that object lives and its
// window list is unchanged; do not call this on a temporary. With duplicate labels the first
// window wins.
const WindowConfig* find_window(const ShellConfig& config, std::string_view label) {
  for (const WindowConfig& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace tess::config
