// Which of the shell's own operations a page may call. The interface reaches the backend
// through the program's own commands (plain names such as "kb_list", dispatched by name)
// and through the shell's operations, named "<area>:<operation>" ("window:minimize",
// "dialog:open"). The shell carries out an operation only when this table grants it to
// the calling page's window and origin, and refuses every other one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::config {

// A compiled glob: "*" matches any run of characters, "?" any one; everything else must
// match byte for byte.
class GlobPattern {
 public:
  explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
};

// Where the calling page comes from: the program's embedded assets (local) or anywhere
// else (remote, with the page's URL).
struct PageOrigin {
  bool local = true;
  std::string url;  // remote pages only

  static PageOrigin local_page() { return {true, {}}; }
  static PageOrigin remote_page(std::string page_url) { return {false, std::move(page_url)}; }
};

struct GrantContext {
  bool local = true;
  std::optional<GlobPattern> remote_url;  // remote grants only
};

struct ShellGrant {
  GrantContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::string> scope_id;
};

struct ShellPermissionTable {
  std::map<std::string, std::vector<ShellGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<ShellGrant>, std::less<>> denied;
  std::map<std::string, std::string, std::less<>> command_scopes;
  std::map<std::string, std::string, std::less<>> global_scopes;
  // Whether the program's own commands are looked up too. Off: they are dispatched by name.
  bool check_own_commands = false;
};

// The one calling page: its window and web-view labels and its origin.
struct CallSite {
  std::string window_label;
  std::string webview_label;
  PageOrigin origin;
};

// The 102 shell operations the interface of window "main" may call, each granted once to
// local pages of that window.
ShellPermissionTable build_permission_table();

// The granted operation names, in the table's (byte) order.
std::vector<std::string> granted_operations(const ShellPermissionTable& table);

// True for a name of the shell's own operations ("area:operation"); the program's own
// commands never hold a ":".
bool is_shell_operation(std::string_view name);

// "Command {name} not allowed by ACL".
std::string not_allowed_by_acl(std::string_view name);

// Whether the call may go on: to the dispatcher for one of the program's commands, to the
// shell for one of its operations. Error: not_allowed_by_acl(name).
Status check_call(const ShellPermissionTable& table, std::string_view name, const CallSite& site);

}  // namespace tess::config
