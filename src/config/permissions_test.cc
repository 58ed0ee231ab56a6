/*
 * Checks the permission table and the call check built on it, first with the generated table and
 * then with tables altered or filled by hand. Most cases go through outcome, which folds the
 * result of check_call into one string, so a single comparison covers both the verdict and the
 * refusal text. The hand-made grants reach branches that the generated table never uses: denials,
 * remote URLs and web-view patterns. The glob matcher is tested directly at the end.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tess::config {
namespace {

// The caller that the generated grants are written for: window "main" with a local page.
const CallSite kMainLocal{"main", "main", PageOrigin::local_page()};

// A refusal starts with "Command", so it cannot be mistaken for "ok".
std::string outcome(const ShellPermissionTable& table, std::string_view name,
                    const CallSite& site) {
  Status s = check_call(table, name, site);
  return s.ok() ? "ok" : s.error().message();
}

// Pins the shape of each grant as well as the number of keys, so a name listed twice shows up as
// two grants.
TEST(ShellPermissionTable, GrantsEachOperationOnceToLocalPagesOfMain) {
  const ShellPermissionTable table = build_permission_table();
  EXPECT_EQ(table.allowed.size(), 102u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.check_own_commands);
  std::map<std::string, int> per_area;
  for (const auto& [name, grants] : table.allowed) {
    SCOPED_TRACE(name);
    ASSERT_EQ(grants.size(), 1u);
    const ShellGrant& g = grants[0];
    EXPECT_TRUE(g.context.local);
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows[0].text(), "main");
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope_id.has_value());
    // The area is the text before the ":", so "menu:popup" counts under "menu".
    ++per_area[name.substr(0, name.find(':'))];
  }
  // The eleven counts add up to 102. Comparing whole maps also catches an operation moved to
  // another area, which the total alone would miss.
  const std::map<std::string, int> want = {
      {"app", 8},   {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},  {"resources", 1},
      {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 32}, {"dialog", 2}};
  EXPECT_EQ(per_area, want);
}

// Samples every area of the list, so a lost area or a misspelt common name fails here under its
// own name.
TEST(ShellPermissionTable, MainWindowMayUseItsTitleBarDialogsEventsAndUpdater) {
  const ShellPermissionTable table = build_permission_table();
  for (const char* name : {"window:close",
                           "window:minimize",
                           "window:toggle_maximize",
                           "window:start_dragging",
                           "window:internal_toggle_maximize",
                           "window:is_maximized",
                           "window:title",
                           "dialog:open",
                           "dialog:save",
                           "updater:check",
                           "updater:download",
                           "updater:install",
                           "updater:download_and_install",
                           "event:listen",
                           "event:unlisten",
                           "event:emit",
                           "event:emit_to",
                           "menu:popup",
                           "tray:set_tooltip",
                           "image:from_bytes",
                           "path:join",
                           "resources:close",
                           "app:version",
                           "webview:internal_toggle_devtools"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(table, name, kMainLocal), "ok");
  }
}

// The names are near neighbours of granted ones: "window:maximize" is refused although
// "window:toggle_maximize" is granted. The last two show that lookup is byte for byte, with
// neither trimming nor case folding.
TEST(ShellPermissionTable, RefusesEveryOtherShellOperation) {
  const ShellPermissionTable table = build_permission_table();
  for (const char* name : {"window:hide",
                           "window:show",
                           "window:set_title",
                           "window:set_size",
                           "window:set_position",
                           "window:maximize",
                           "window:unmaximize",
                           "window:unminimize",
                           "window:set_focus",
                           "window:center",
                           "window:destroy",
                           "window:create",
                           "window:set_decorations",
                           "window:set_icon",
                           "window:start_resize_dragging",
                           "window:request_user_attention",
                           "webview:create_webview_window",
                           "webview:create_webview",
                           "webview:print",
                           "webview:clear_all_browsing_data",
                           "dialog:message",
                           "dialog:ask",
                           "dialog:confirm",
                           "app:exit",
                           "app:hide",
                           "app:default_window_icon",
                           "app:set_app_theme",
                           "window:close ",
                           "Window:close"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(table, name, kMainLocal),
              std::string("Command ") + name + " not allowed by ACL");
  }
}

// Own commands depend on the origin alone, while shell operations also need the right window.
TEST(ShellPermissionTable, OwnCommandsPassFromLocalPagesOfAnyWindow) {
  const ShellPermissionTable table = build_permission_table();
  const CallSite other{"settings", "settings", PageOrigin::local_page()};
  EXPECT_EQ(outcome(table, "kb_list", kMainLocal), "ok");
  // Not looked up at all: a name no dispatcher knows also passes, and fails later.
  EXPECT_EQ(outcome(table, "no_such_command", kMainLocal), "ok");
  // The same "settings" window passes here and is refused on the next two lines, because the
  // generated grants name only "main".
  EXPECT_EQ(outcome(table, "kb_list", other), "ok");
  EXPECT_EQ(outcome(table, "window:minimize", other), "Command window:minimize not allowed by ACL");
  EXPECT_EQ(outcome(table, "event:listen", other), "Command event:listen not allowed by ACL");
}

// Uses the labels of the main window on purpose, so that the remote origin is the only reason for
// refusal. Own commands are refused too, as the early pass in check_call is for local pages.
TEST(ShellPermissionTable, RemotePagesMayCallNothing) {
  const ShellPermissionTable table = build_permission_table();
  const CallSite remote{"main", "main", PageOrigin::remote_page("https://example.test/")};
  for (const char* name : {"kb_list", "app_info", "window:close", "dialog:open"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(table, name, remote), std::string("Command ") + name + " not allowed by ACL");
  }
}

// The denial names window "other", yet it stops the call from "main": check_call compares only the
// origin of a denied grant.
TEST(ShellPermissionTable, DeniedGrantWinsWhateverTheWindow) {
  ShellPermissionTable table = build_permission_table();
  table.denied["window:close"].push_back(
      ShellGrant{GrantContext{true, std::nullopt}, {GlobPattern("other")}, {}, std::nullopt});
  EXPECT_EQ(outcome(table, "window:close", kMainLocal), "Command window:close not allowed by ACL");
  // A denial is tied to its own name and leaves other operations of the same window alone.
  EXPECT_EQ(outcome(table, "window:minimize", kMainLocal), "ok");
}

// Starts from an empty table, so the single grant is the only thing that can let a call through.
// It has no window patterns, which leaves the web-view label to decide once the origin fits.
TEST(ShellPermissionTable, RemoteGrantsMatchTheirUrlAndWebviewPatternsCount) {
  ShellPermissionTable table;
  table.allowed["event:listen"].push_back(
      ShellGrant{GrantContext{false, GlobPattern("https://docs.test/*")},
                 {},
                 {GlobPattern("panel-*")},
                 std::nullopt});
  // This site meets both conditions; each of the three after it breaks exactly one: the URL, the
  // web-view label or the origin kind.
  const CallSite fits{"main", "panel-1", PageOrigin::remote_page("https://docs.test/a")};
  const CallSite other_url{"main", "panel-1", PageOrigin::remote_page("https://evil.test/a")};
  const CallSite other_view{"main", "main", PageOrigin::remote_page("https://docs.test/a")};
  const CallSite local{"main", "panel-1", PageOrigin::local_page()};
  EXPECT_EQ(outcome(table, "event:listen", fits), "ok");
  EXPECT_NE(outcome(table, "event:listen", other_url), "ok");
  EXPECT_NE(outcome(table, "event:listen", other_view), "ok");
  // A remote grant does not extend to local pages, even though the label "panel-1" fits.
  EXPECT_NE(outcome(table, "event:listen", local), "ok");
}

// Covers whole-text matching, empty runs, backtracking and leftover pattern characters.
TEST(GlobPattern, MatchesStarsAndQuestionMarks) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  // In "a?c" against "ac" the "?" takes the "c" and the pattern's own "c" is left over, so it
  // fails. "*b*d" against "abcbd" passes only because the second star grows over "cb". "a**"
  // passes because trailing stars are skipped after the text ends.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"panel-*", "panel-", true},
      {"panel-*", "panel-7", true},
      {"panel-*", "panel", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*b*d", "abcbd", true},
      {"*b*d", "abcbe", false},
      {"a**", "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.want);
  }
}

}  // namespace
}  // namespace tess::config
