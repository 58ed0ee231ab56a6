/*
 * Checks process starting, the autostart entry, the one-shot answer channel and the windowless
 * shell, using real files, processes and threads. Tests that write files work in a TempDir of
 * their own, while the shell tests drive a FakeShell and read back what it recorded or answered.
 * Table tests name the current case with SCOPED_TRACE, so a failing row can be told from the
 * others.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "platform/invoke.h"
#include "platform/os/autostart.h"
#include "platform/os/spawn.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/recorded_event.h"

namespace tess::platform {
namespace {

namespace fs = std::filesystem;

using tess::testing::read_file;
using tess::testing::TempDir;
using testing::FakeShell;

TEST(SpawnDetached, PassesEachArgumentVerbatimWithoutAShell) {
  TempDir dir;
  // A name a shell would split and expand; tee opening this exact FIFO proves the
  // argument arrived whole.
  const fs::path fifo = dir.path() / "a b;echo x|&$(id)`id`'\"";
  // Made before tee starts; otherwise tee could create an ordinary file under this name, and the
  // open below would not wait for it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(spawn_detached({"tee", fifo.string()}).ok());
  // Blocks until tee opens the FIFO for writing; tee's stdin is /dev/null, so it then
  // closes it at once and this read sees end of file.
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[8];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
  ::close(fd);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  TempDir dir;
  const fs::path not_exec = dir.path() / "script";
  std::ofstream(not_exec) << "#!/bin/sh\n";
  struct Case {
    std::vector<std::string> argv;
  };
  // All four fail before any fork. A bare name is searched on PATH and ends in ENOENT, a missing
  // path with a slash gives ENOENT directly, a file without the execute bit gives EACCES, and an
  // empty vector gives EINVAL.
  const Case cases[] = {
      {{"tessaloom-no-such-program-7c1f"}},
      {{(dir.path() / "missing").string()}},
      {{not_exec.string()}},  // no execute bit
      {{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "<empty>" : c.argv[0]);
    Status status = spawn_detached(c.argv);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().message().empty());
  }
}

TEST(AutostartEntry, WritesAnEntryTheDesktopStartsAndRemovesIt) {
  TempDir dir;
  const fs::path entry = dir.path() / "autostart" / "tessaloom.desktop";
  EXPECT_FALSE(autostart_entry_enabled(entry));
  ASSERT_TRUE(write_autostart_entry(entry, "/opt/Tessaloom/tessaloom").ok());
  EXPECT_TRUE(autostart_entry_enabled(entry));
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Tessaloom/tessaloom\"\n"), std::string::npos);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);

  remove_autostart_entry(entry);
  EXPECT_FALSE(autostart_entry_enabled(entry));
  remove_autostart_entry(entry);  // a second removal is no error
}

TEST(AutostartEntry, AHiddenEntryIsOff) {
  TempDir dir;
  const fs::path entry = dir.path() / "tessaloom.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
  EXPECT_FALSE(autostart_entry_enabled(entry));
  // Opening the file again truncates it, so the earlier Hidden=true is gone. The new one stands
  // under [Other], where in_main_group is false, and is skipped.
  std::ofstream(entry) << "[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n";
  EXPECT_TRUE(autostart_entry_enabled(entry));
  fs::remove(entry);
  fs::create_directory(entry);  // a folder of that name is no entry
  EXPECT_FALSE(autostart_entry_enabled(entry));
}

// The check works on text only, so none of these paths need exist. The second folds to
// /usr/lib/tessaloom/tessaloom-host, and "/usrlocal" shows that the slash after "/usr" is part of
// the prefix.
TEST(PackageManager, OwnsWhatIsInstalledBelowUsr) {
  EXPECT_TRUE(installed_by_package_manager("/usr/bin/tessaloom"));
  EXPECT_TRUE(installed_by_package_manager("/usr/lib/tessaloom/../tessaloom/tessaloom-host"));
  EXPECT_FALSE(installed_by_package_manager("/opt/tessaloom/current/tessaloom"));
  EXPECT_FALSE(installed_by_package_manager("/usrlocal/tessaloom"));
  EXPECT_FALSE(installed_by_package_manager("/home/me/.local/opt/tessaloom/current/tessaloom"));
}

TEST(AutostartEntry, QuotesTheProgramPath) {
  struct Case {
    const char* path;
    const char* want;
  };
  // The raw literals show the bytes as they stand in the file. In /a$b`c each special character
  // gains two backslashes: undoing the file's escaping leaves one, and undoing the quoting leaves
  // the bare character. A backslash in the path becomes four, a percent sign two, and spaces and
  // non-ASCII letters stay as they are.
  const Case cases[] = {
      {"/usr/bin/tessaloom", R"("/usr/bin/tessaloom")"},
      {"/home/u/My Apps/tessaloom", R"("/home/u/My Apps/tessaloom")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/t", R"("/100%%/t")"},
      {"/ünï/t", "\"/ünï/t\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> value = desktop_exec_value(c.path);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, c.want);
  }
  // The first two trip the control-character check, the last the UTF-8 check; callers see one code
  // for both.
  for (const char* bad : {"/a\nb", "/a\rb", "/a\xff"}) {
    SCOPED_TRACE(bad);
    Result<std::string> value = desktop_exec_value(bad);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().code(), "autostart_invalid_path");
  }
}

// The expected name is that of the built test program, so renaming the build target means changing
// it here.
TEST(CurrentExecutable, IsThisTestBinary) {
  Result<fs::path> exe = current_executable();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->filename(), "tess_platform_test");
}

TEST(InvokeResponder, AnswersExactlyOnce) {
  std::vector<InvokeAnswer> answers;
  {
    InvokeResponder r([&](InvokeAnswer a) { answers.push_back(std::move(a)); });
    EXPECT_FALSE(r.answered());
    r.resolve("[1,2]");
    EXPECT_TRUE(r.answered());
    // resolve has cleared sink_, so these two calls and the destructor at the end of the block
    // find nothing to call.
    r.reject("late");
    r.resolve("null");
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "[1,2]");
}

TEST(InvokeResponder, RejectsWithAJsonStringAndSettlesWhenDropped) {
  std::vector<InvokeAnswer> answers;
  auto sink = [&](InvokeAnswer a) { answers.push_back(std::move(a)); };
  {
    InvokeResponder r(sink);
    r.reject("kb_not_found: \"x\"\n");
  }
  {
    // Moving empties the source's sink, so only `moved` rejects as the block ends. With the reject
    // above that makes two answers; a source that kept its sink would make three.
    InvokeResponder dropped(sink);
    InvokeResponder moved = std::move(dropped);  // the moved-from one answers nothing
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"("kb_not_found: \"x\"\n")");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].json, "\"" + std::string(kUnansweredMessage) + "\"");
  EXPECT_EQ(command_not_found("KB_LIST"), "Command KB_LIST not found");
}

struct Counter {
  int value = 0;
};

TEST(ShellState, IsFoundByTypeAndTheFirstOneStays) {
  FakeShell shell;
  EXPECT_EQ(shell.state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(shell.manage(first));
  EXPECT_FALSE(shell.manage(std::make_shared<Counter>(Counter{2})));
  ASSERT_NE(shell.state<Counter>(), nullptr);
  EXPECT_EQ(shell.state<Counter>()->value, 1);
  EXPECT_EQ(shell.state<std::string>(), nullptr);
}

TEST(HeadlessShell, EmitsValidEventsToTheSink) {
  FakeShell shell;
  EXPECT_TRUE(shell.emit_event("index:progress", Json{{"done", 1}}).ok());
  EXPECT_TRUE(shell.emit_event("db:integrity-failed", "notice").ok());
  // None of these may reach the sink either, so the count below stays at two.
  for (const char* bad : {"", "chat delta", "a.b", "ä"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(shell.emit_event(bad, nullptr).ok());
  }
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "index:progress");
  EXPECT_EQ(events[0].payload, (Json{{"done", 1}}));
  EXPECT_EQ(events[1].payload, "notice");
}

TEST(HeadlessShell, WaitsForAnEventFromAnotherThread) {
  FakeShell shell;
  // The event may arrive before or after the wait begins, and both orders must work. Ten seconds
  // is only an upper limit.
  shell.runtime().spawn([&] { (void)shell.emit_event("index:done", Json{{"indexed", 3}}); });
  std::optional<Json> payload = shell.wait_for_event("index:done", std::chrono::seconds(10));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["indexed"], 3);
  // Expected to be empty: the single event went to the first wait and is not handed out again.
  EXPECT_FALSE(shell.wait_for_event("index:done", std::chrono::milliseconds(1)).has_value());
}

TEST(HeadlessShell, ResolvesResourcesInsideItsFolderOnly) {
  FakeShell shell("/opt/tessaloom/resources");
  Result<fs::path> ocr = shell.resolve_resource_dir("ocr");
  ASSERT_TRUE(ocr.ok());
  EXPECT_EQ(*ocr, fs::path("/opt/tessaloom/resources/ocr"));
  EXPECT_EQ(*shell.resolve_resource_dir("models/./embedding"),
            fs::path("/opt/tessaloom/resources/models/embedding"));
  // An absolute path, a leading ".." and a ".." further in. The last would land outside the folder
  // once folded: resources/ocr/../../etc is /opt/tessaloom/etc.
  for (const char* bad : {"/etc", "../etc", "ocr/../../etc"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(shell.resolve_resource_dir(bad).ok());
  }
  FakeShell no_resources;
  EXPECT_FALSE(no_resources.resolve_resource_dir("ocr").ok());
}

TEST(HeadlessShell, WindowOperationsAreRecordedNoOps) {
  FakeShell shell;
  EXPECT_TRUE(shell.unminimize_main_window().ok());
  EXPECT_TRUE(shell.show_main_window().ok());
  EXPECT_TRUE(shell.focus_main_window().ok());
  bool drawn = false;
  // The icon source is a callable, so the picture need only be made when it is used; the flag
  // shows that it was not called.
  EXPECT_TRUE(shell
                  .set_main_window_icon([&drawn] {
                    drawn = true;
                    return std::span<const uint8_t>{};
                  })
                  .ok());
  EXPECT_FALSE(drawn) << "a shell without a window drew the icon";
  EXPECT_EQ(shell.window_ops(), (std::vector<std::string>{"unminimize", "show", "focus", "icon"}));
}

MessageDialog message(const char* title) {
  MessageDialog d;
  d.title = title;
  return d;
}

FileDialog file_picker(const char* title) {
  FileDialog d;
  d.title = title;
  return d;
}

TEST(HeadlessShell, DialogsAnswerFromTheScriptThenRefuse) {
  // Three answers, taken in order: true for the first message, the path list for the import, false
  // for the export. The export fails on the kind but still uses its answer up, so the last dialog
  // finds the script empty.
  FakeShell shell({}, {true, std::vector<fs::path>{"/tmp/a.json"}, false});
  Result<bool> first = shell.message_dialog(message("Delete?"));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  Result<std::vector<fs::path>> picked = shell.file_dialog(file_picker("Import"));
  ASSERT_TRUE(picked.ok());
  EXPECT_EQ(*picked, std::vector<fs::path>{"/tmp/a.json"});
  // A scripted answer of the wrong kind is refused, not reinterpreted.
  EXPECT_FALSE(shell.file_dialog(file_picker("Export")).ok());
  Result<bool> none = shell.message_dialog(message("Again?"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code(), kDialogUnavailable);
}

}  // namespace
}  // namespace tess::platform
