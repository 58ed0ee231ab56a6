/*
 * Builds the constant table of shell operations granted to the main window and decides, call by
 * call, whether a page may go on. build_permission_table turns the name list into one grant per
 * name. check_call takes such a table with a name and a call site: it passes the program's own
 * commands from local pages first, then tries the denied grants, then the allowed ones, and
 * refuses what is left. The table is only read during a check, so the same input gives the same
 * answer.
 */
#include "config/permissions.h"

#include <array>

#include "config/shell_config.h"

namespace tess::config {
namespace {

// By area, as the shell's default sets and the extra grants compose them: the default set
// of each built-in area (the window's being its read-only queries and the internal maximize
// toggle), then close, minimize, toggle maximize and start dragging of the window, the open
// and save dialogs (not the message, ask and confirm dialogs), and the updater's default set.
constexpr auto kGrantedOperations = std::to_array<std::string_view>({
    // Application (8).
    "app:name",
    "app:identifier",
    "app:version",
    "app:shell_version",
    "app:bundle_type",
    "app:supports_multiple_windows",
    "app:register_listener",
    "app:remove_listener",
    // Events (4).
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
    // Images (5).
    "image:new",
    "image:from_bytes",
    "image:from_path",
    "image:rgba",
    "image:size",
    // Menus (22).
    "menu:new",
    "menu:create_default",
    "menu:append",
    "menu:prepend",
    "menu:insert",
    "menu:remove",
    "menu:remove_at",
    "menu:items",
    "menu:get",
    "menu:popup",
    "menu:set_as_app_menu",
    "menu:set_as_window_menu",
    "menu:set_as_windows_menu_for_nsapp",
    "menu:set_as_help_menu_for_nsapp",
    "menu:text",
    "menu:set_text",
    "menu:is_enabled",
    "menu:set_enabled",
    "menu:set_accelerator",
    "menu:is_checked",
    "menu:set_checked",
    "menu:set_icon",
    // Paths (8).
    "path:resolve_directory",
    "path:resolve",
    "path:normalize",
    "path:join",
    "path:dirname",
    "path:extname",
    "path:basename",
    "path:is_absolute",
    // Resources (1).
    "resources:close",
    // Tray (12).
    "tray:new",
    "tray:get_by_id",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_as_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",
    // Updater plug-in (4).
    "updater:check",
    "updater:download",
    "updater:install",
    "updater:download_and_install",
    // Web view (4).
    "webview:get_all_webviews",
    "webview:webview_position",
    "webview:webview_size",
    "webview:internal_toggle_devtools",
    // Window (32): 27 read-only queries, the internal maximize toggle, then the four
    // operations of the page's own title bar.
    "window:get_all_windows",
    "window:scale_factor",
    "window:inner_position",
    "window:outer_position",
    "window:inner_size",
    "window:outer_size",
    "window:is_fullscreen",
    "window:is_minimized",
    "window:is_maximized",
    "window:is_focused",
    "window:is_decorated",
    "window:is_resizable",
    "window:is_maximizable",
    "window:is_minimizable",
    "window:is_closable",
    "window:is_visible",
    "window:is_enabled",
    "window:is_always_on_top",
    "window:title",
    "window:current_monitor",
    "window:primary_monitor",
    "window:monitor_from_point",
    "window:available_monitors",
    "window:cursor_position",
    "window:theme",
    "window:activity_name",
    "window:scene_identifier",
    "window:internal_toggle_maximize",
    "window:close",
    "window:minimize",
    "window:toggle_maximize",
    "window:start_dragging",
    // Dialog plug-in (2).
    "dialog:open",
    "dialog:save",
});
// Counts entries, not distinct names: a name listed twice would get two grants under one key and
// leave the table with fewer than 102 keys. A new operation needs this number, its area's count
// above and the counts in the tests changed together.
static_assert(kGrantedOperations.size() == 102);

// The empty web-view list matches nothing, so the window label alone decides. The label holds no
// wildcard, so its pattern fits just "main".
ShellGrant main_window_grant() {
  return ShellGrant{
      .context = GrantContext{.local = true, .remote_url = std::nullopt},
      .windows = {GlobPattern(std::string(kMainWindowLabel))},
      .webviews = {},
      .scope_id = std::nullopt,
  };
}

// A local grant never looks at remote_url. A remote grant without a URL pattern fits no page at
// all.
bool context_matches(const GrantContext& context, const PageOrigin& origin) {
  if (context.local) return origin.local;
  return !origin.local && context.remote_url && context.remote_url->matches(origin.url);
}

// An empty list matches no label; it does not mean "any label".
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const GlobPattern& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

// The origin must fit, and then either label is enough: a grant naming only web views works in
// whatever window holds them.
bool grant_matches(const ShellGrant& grant, const CallSite& site) {
  return context_matches(grant.context, site.origin) &&
         (any_matches(grant.windows, site.window_label) ||
          any_matches(grant.webviews, site.webview_label));
}

}  // namespace

bool GlobPattern::matches(std::string_view text) const {
  // Greedy match with one backtrack point: the last "*" seen.
  const std::string_view p = pattern_;
  size_t pi = 0;
  size_t ti = 0;
  size_t star = std::string_view::npos;
  size_t star_text = 0;
  while (ti < text.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == text[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // The star first stands for an empty run; its place and the text position are kept so that
      // the run can grow later.
      star = pi++;
      star_text = ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts after it. For
      // "*b*d" against "abcbe" the second star swallows "c", "b" and "e" in turn, the text ends
      // with "d" still unmatched, and the result is false.
      pi = star + 1;
      ti = ++star_text;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Only trailing stars may remain once the text is used up, as they can stand for nothing.
  return pi == p.size();
}

ShellPermissionTable build_permission_table() {
  ShellPermissionTable table;
  for (std::string_view name : kGrantedOperations) {
    table.allowed[std::string(name)].push_back(main_window_grant());
  }
  // If this were on, local calls such as "kb_list" would be refused, since every key entered above
  // holds a ":".
  table.check_own_commands = false;
  return table;
}

// Lists the keys of the allowed map alone; denied grants are not subtracted.
std::vector<std::string> granted_operations(const ShellPermissionTable& table) {
  std::vector<std::string> names;
  names.reserve(table.allowed.size());
  for (const auto& [name, grants] : table.allowed) names.push_back(name);
  return names;
}

// Looks for the ":" only, so an operation that is not granted, such as "window:hide", still counts
// as the shell's and goes through the lookup.
bool is_shell_operation(std::string_view name) { return name.find(':') != std::string_view::npos; }

std::string not_allowed_by_acl(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not allowed by ACL");
  return text;
}

Status check_call(const ShellPermissionTable& table, std::string_view name, const CallSite& site) {
  // A remote page calling "kb_list" does not leave here; it falls through to the lookup and is
  // refused for want of an entry.
  if (!is_shell_operation(name) && site.origin.local && !table.check_own_commands) {
    return ok_status();
  }
  // Denials come before grants, so one that fits cannot be outvoted. Only its origin is compared:
  // its window and web-view patterns play no part.
  if (auto denied = table.denied.find(name); denied != table.denied.end()) {
    for (const ShellGrant& grant : denied->second) {
      if (context_matches(grant.context, site.origin)) {
        return Error::text(not_allowed_by_acl(name));
      }
    }
  }
  if (auto allowed = table.allowed.find(name); allowed != table.allowed.end()) {
    for (const ShellGrant& grant : allowed->second) {
      if (grant_matches(grant, site)) return ok_status();
    }
  }
  // Reached both for a name without an entry and for one whose grants do not fit the caller; the
  // text is the same for both.
  return Error::text(not_allowed_by_acl(name));
}

}  // namespace tess::config
