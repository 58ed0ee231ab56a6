/*
 * Tests the desktop commands without starting any program or touching the user's own settings. The
 * opening commands get a fake Opener that records its targets or returns a failure. The autostart
 * tests write real entries, but under a temporary directory reached through environment variables.
 * They expect to run outside a sandboxed package, where autostart_set would return an error.
 */
#include "platform/commands/system_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "platform/os/autostart.h"

namespace tess::platform {
namespace {

namespace fs = std::filesystem;
using tess::testing::read_file;
using tess::testing::ScopedEnv;
using tess::testing::TempDir;
using tess::testing::write_file;

TEST(OpenInExplorer, ShowsFoldersAndDocumentsAndOnlyTheFolderOfAnythingElse) {
  TempDir dir;
  // The command resolves links before it opens anything, so the expected paths must be resolved
  // too, in case the temporary directory itself lies behind a link.
  const fs::path base = fs::canonical(dir.path());
  fs::create_directory(base / "folder");
  // The capital extension checks that document kinds are recognised whatever the letter case.
  write_file(base / "report.PDF", "%PDF");
  write_file(base / "notes.md", "#");
  write_file(base / "app.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  write_file(base / "tool",
             "\x7f"
             "ELF");
  write_file(base / "run.sh", "#!/bin/sh\n");
  fs::permissions(base / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  // The name looks like a document but the target is a program, so the expected folder is the one
  // holding the target, not the one holding the link.
  fs::create_symlink("/bin/sh", base / "shell.pdf");
  struct Case {
    fs::path path;
    fs::path want;
  };
  const Case cases[] = {
      {base / "folder", base / "folder"},
      {base / "report.PDF", base / "report.PDF"},
      {base / "notes.md", base / "notes.md"},
      {base / "app.desktop", base},
      {base / "tool", base},
      {base / "run.sh", base},  // a supported kind, but executable
      {base / "shell.pdf", fs::canonical("/bin/sh").parent_path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::vector<std::string> opened;
    Status status = open_in_explorer_with(c.path.string(), [&](const std::string& target) {
      opened.push_back(target);
      return ok_status();
    });
    ASSERT_TRUE(status.ok());
    // Comparing the whole list also proves that the opener was called exactly once.
    EXPECT_EQ(opened, std::vector<std::string>{c.want.string()});
  }
}

TEST(OpenInExplorer, MissingPathAndLaunchFailure) {
  TempDir dir;
  // The space and the ampersand must come back in the message as they are, with no quoting or
  // escaping.
  const std::string missing = (dir.path() / "gone & away").string();
  bool called = false;
  Status status = open_in_explorer_with(missing, [&](const std::string&) {
    called = true;
    return ok_status();
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "path_not_found: " + missing);
  EXPECT_FALSE(called);

  // Here the path exists, so the opener runs, and its error must reach the caller without a
  // prefix.
  Status failed = open_in_explorer_with(dir.path().string(), [](const std::string&) -> Status {
    return Error::text("No such file or directory");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "No such file or directory");
}

TEST(OpenExternalUrl, OpensOnlyHttpLinksTrimmedWithCaseKept) {
  struct Case {
    const char* url;
    const char* opened;  // null: refused
  };
  // In the first row the blanks in front and the ideographic space and newline behind are removed,
  // while the capitals and the query stay. The second row holds characters special to a shell,
  // which must arrive unchanged.
  const Case cases[] = {
      {"  HTTPS://Example.test/a?x=1&y=2\u3000\n", "HTTPS://Example.test/a?x=1&y=2"},
      {"http://h/p|q;r", "http://h/p|q;r"},
      {"ftp://example.test/file", nullptr},
      {"mailto:a@b.test", nullptr},
      {"http:/example.test", nullptr},
      {"javascript:alert(1)", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> opened;
    Status status = open_external_url_with(c.url, [&](const std::string& target) {
      opened.push_back(target);
      return Error::text("launch failed");  // ignored: the answer is still null
    });
    if (c.opened == nullptr) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), "invalid_url: Only http/https links are supported");
      // A refused link must not reach the opener at all.
      EXPECT_TRUE(opened.empty());
    } else {
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
  }
}

TEST(Autostart, EntryFollowsTheSetting) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  // Nothing has been written yet, so this covers removing an entry that does not exist.
  ASSERT_TRUE(autostart_set(false).ok());
  EXPECT_FALSE(autostart_get());
  ASSERT_TRUE(autostart_set(true).ok());
  EXPECT_TRUE(autostart_get());
  const std::string entry = read_file(dir.path() / "autostart" / "tessaloom.desktop");
  // The path of the running test binary is expected in double quotes, as a path may contain
  // spaces.
  EXPECT_NE(entry.find("Exec=\"" + current_executable()->string() + "\"\n"), std::string::npos);
  ASSERT_TRUE(autostart_set(false).ok());
  // The second removal finds the entry already gone and must still succeed.
  ASSERT_TRUE(autostart_set(false).ok());
  EXPECT_FALSE(autostart_get());
}

TEST(Autostart, UsesHomeWhenXdgConfigHomeIsNotAbsolute) {
  TempDir dir;
  // The XDG base directory rules say a relative path is to be ignored, so the entry belongs under
  // .config in HOME.
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv home("HOME", dir.path().string());
  ASSERT_TRUE(autostart_set(true).ok());
  EXPECT_TRUE(fs::exists(dir.path() / ".config" / "autostart" / "tessaloom.desktop"));
  EXPECT_TRUE(autostart_get());
}

// Each block takes away one more variable to reach the next fallback: USERPROFILE, then HOME, then
// the current directory. The folders named here need not exist, since the function only joins
// text.
TEST(DataDirDefault, TheProfileFolderJoinedWithTessaloom) {
  {
    ScopedEnv profile("USERPROFILE", "/profiles/ann");
    EXPECT_EQ(data_dir_default(), "/profiles/ann/Tessaloom");
  }
  {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(data_dir_default(), "/home/ann/Tessaloom");
  }
  {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(data_dir_default(), "./Tessaloom");
  }
}

}  // namespace
}  // namespace tess::platform
