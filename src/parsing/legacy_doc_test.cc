/*
 * Runs the conversion against shell scripts that stand in for Word and the office suite, each test
 * having its own temp folder and cache. The fake suite logs its starts and arguments, and the
 * tests count those lines to tell a cache hit from a new conversion. Further tests check the key,
 * the quoting, the private folder and the default platform directly. The process tests start real
 * child processes to check time-outs, stops and the death of the host. The last two use the
 * installed LibreOffice and are skipped where it is missing.
 */
#include "parsing/legacy_doc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "base/testing/scoped_env.h"
#include "parsing/converter_process.h"
#include "parsing/ooxml.h"
#include "parsing/testing/converter_stand_in.h"
#include "parsing/testing/sample_files.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::parsing {
namespace {

namespace fs = std::filesystem;
using tess::testing::read_file;
using tess::testing::TempDir;
using tess::testing::write_file;
using testing::installed_sample;
using testing::write_zip;

// The owner's execute bit is what lets the converter code start the script as a program.
void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// A file that does not exist gives 0, because getline fails at once on a stream that did not open.
size_t line_count(const fs::path& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Waits until the process is gone (or a zombie), through its pidfd: true when it ended
// within five seconds.
bool process_ends(pid_t pid) {
  // A pidfd works for a process that is not our child, which waitpid cannot wait for. It becomes
  // readable when the process ends, so poll gives 1 then and 0 when the time runs out.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  pollfd p{fd, POLLIN, 0};
  const int rc = poll(&p, 1, 5000);
  close(fd);
  return rc == 1;
}

// A converter world in a temp folder: a DOCX that the fake converters hand back, fake
// office-suite and PowerShell programs that log each start, and the cache folder.
class LegacyDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_zip(
        dir_ / "converted.docx",
        {{"word/document.xml", "<w:document><w:p><w:t>converted text</w:t></w:p></w:document>"}});
    // Neither "cache" nor the folder inside it exists yet, so the first conversion has to create
    // both levels.
    platform_.cache_dir = dir_ / "cache" / "tessaloom-docx-cache";
    // Generous, so a loaded machine never times a fake out; the overrun test shortens it.
    platform_.word_timeout = std::chrono::milliseconds(10'000);
    platform_.office_timeout = std::chrono::milliseconds(10'000);
    write_file(dir_ / "Report.doc", "legacy bytes");
  }

  // The fake office suite writes <outdir>/<stem>.docx like the real one.
  fs::path fake_office(const std::string& before = "") {
    const fs::path script = dir_ / "soffice";
    // The loop takes the argument after --outdir as the folder and the last argument as the
    // source. For Report.doc, ${name%.*} strips the suffix and the copy lands at Report.docx in
    // the work folder. The text in `before` runs after the start is logged and before the document
    // is copied.
    write_script(script, "echo run >> '" + (dir_ / "office.log").string() + "'\n" +
                             "printf '%s\\n' \"$@\" > '" + (dir_ / "office.args").string() + "'\n" +
                             before +
                             "prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; "
                             "prev=\"$a\"; src=\"$a\"; done\n"
                             "name=$(basename \"$src\"); cp '" +
                             (dir_ / "converted.docx").string() + "' \"$out/${name%.*}.docx\"\n");
    return script;
  }

  // Counts starts, including those that gave no document; 0 when the fake suite was never started.
  size_t office_runs() const { return line_count(dir_ / "office.log"); }

  TempDir dir_;
  ConverterPlatform platform_;
};

TEST_F(LegacyDocTest, ConvertsOnceThenServesTheCache) {
  // The first path does not exist, so the search has to move on to the second.
  platform_.office_suite = {dir_ / "not-installed", fake_office()};
  const auto source = dir_ / "Report.doc";
  const Result<fs::path> first = convert_legacy_doc(source, platform_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->parent_path(), platform_.cache_dir);
  EXPECT_EQ(first->extension(), ".docx");
  EXPECT_EQ(office_runs(), 1u);
  const Result<std::string> text = docx_to_text(*first);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("converted text"), std::string::npos);

  const Result<fs::path> again = convert_legacy_doc(source, platform_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  // Still one start, so the second call was answered from the cache.
  EXPECT_EQ(office_runs(), 1u);

  // The suite got its own profile, the absolute source and the work folder as output.
  const std::string args = read_file(dir_ / "office.args");
  // The profile URL is compared with the plain path, which works while the temp folder's name has
  // no byte that file_url would escape.
  EXPECT_NE(args.find("--headless\n--norestore\n--nolockcheck\n--nodefault\n--nofirststartwizard\n"
                      "-env:UserInstallation=file://" +
                      platform_.cache_dir.string() + "/.work-"),
            std::string::npos)
      << args;
  EXPECT_NE(args.find("/profile\n--convert-to\ndocx\n--outdir\n"), std::string::npos);
  EXPECT_TRUE(args.ends_with(source.string() + "\n"));

  struct stat st {};
  ASSERT_EQ(::stat(platform_.cache_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LegacyDocTest, NewModificationTimeMeansNewConversion) {
  platform_.office_suite = {fake_office()};
  const auto source = dir_ / "Report.doc";
  const Result<fs::path> first = convert_legacy_doc(source, platform_);
  ASSERT_TRUE(first.ok());
  // The key holds whole seconds, so the change has to be at least one second to be sure of a new
  // key; an hour is 3600.
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::hours(1));
  const Result<fs::path> second = convert_legacy_doc(source, platform_);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
  // The result for the old time stays in the cache under its own key.
  EXPECT_TRUE(fs::exists(*first));
  EXPECT_EQ(office_runs(), 2u);
}

TEST_F(LegacyDocTest, EmptyCacheFileCountsAsAbsentAndLeftoversGo) {
  platform_.office_suite = {fake_office()};
  const auto source = dir_ / "Report.doc";
  ASSERT_TRUE(convert_legacy_doc(source, platform_).ok());
  // This second call is a cache hit and only fetches the path, so the count is still 1 before the
  // file is emptied.
  const fs::path cached = *convert_legacy_doc(source, platform_);
  // Emptying the file also makes the sweep happen: a usable cache file is returned before any
  // leftovers are looked for.
  write_file(cached, "");
  fs::create_directories(platform_.cache_dir / ".work-left-behind" / "profile");
  fs::create_directories(platform_.cache_dir / "lo-profile");
  const Result<fs::path> again = convert_legacy_doc(source, platform_);
  ASSERT_TRUE(again.ok());
  EXPECT_GT(fs::file_size(*again), 0u);
  EXPECT_EQ(office_runs(), 2u);
  EXPECT_FALSE(fs::exists(platform_.cache_dir / ".work-left-behind"));
  EXPECT_FALSE(fs::exists(platform_.cache_dir / "lo-profile"));
  // The work folder of the conversion that has just finished must be gone as well, not only the
  // planted one.
  for (const auto& entry : fs::directory_iterator(platform_.cache_dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".work-")) << entry.path();
  }
}

TEST_F(LegacyDocTest, WordOverrunningItsTimeoutIsKilledWithItsChildren) {
  const fs::path pid_file = dir_ / "grandchild.pid";
  const fs::path powershell = dir_ / "powershell";
  // The shell starts a background child, records its pid and waits, so both processes are alive
  // when the 300 ms run out.
  write_script(powershell, "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  platform_.powershell = powershell;
  platform_.word_timeout = std::chrono::milliseconds(300);
  platform_.office_suite = {fake_office()};
  const Result<fs::path> converted = convert_legacy_doc(dir_ / "Report.doc", platform_);
  // The time-out counts as a failed Word attempt, so the conversion still succeeds through the
  // fake suite.
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  EXPECT_EQ(office_runs(), 1u);
  const pid_t grandchild = std::stoi(read_file(pid_file));
  // process_ends waits at most five seconds and the child would sleep for 30, so a true answer
  // means it was ended early.
  EXPECT_TRUE(process_ends(grandchild)) << "the converter's own child survived the kill";
}

TEST_F(LegacyDocTest, WordAttemptThatSucceedsNeedsNoOfficeSuite) {
  const fs::path powershell = dir_ / "powershell";
  // Saves where the script's SaveAs literal points.
  write_script(
      powershell,
      "out=$(printf '%s' \"$6\" | sed -n \"s/.*SaveAs(\\[ref\\] '\\([^']*\\)'.*/\\1/p\")\n"
      "[ \"$1 $2 $3 $4 $5\" = '-NoProfile -NonInteractive -ExecutionPolicy Bypass -Command' ]"
      " || exit 1\ncp '" +
          (dir_ / "converted.docx").string() + "' \"$out\"\n");
  platform_.powershell = powershell;
  platform_.office_suite = {fake_office()};
  const Result<fs::path> converted = convert_legacy_doc(dir_ / "Report.doc", platform_);
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  // The suite is installed here, so a count of 0 shows that Word's success ended the search.
  EXPECT_EQ(office_runs(), 0u);
}

TEST_F(LegacyDocTest, FailingWordFallsBackToTheOfficeSuite) {
  // Exits without writing a document, as a PowerShell would on a machine where Word cannot be
  // started.
  write_script(dir_ / "powershell", "exit 1\n");
  platform_.powershell = dir_ / "powershell";
  platform_.office_suite = {fake_office()};
  EXPECT_TRUE(convert_legacy_doc(dir_ / "Report.doc", platform_).ok());
  EXPECT_EQ(office_runs(), 1u);
}

TEST_F(LegacyDocTest, AnOfficeSuiteThatGivesNoDocumentIsAFailedConversion) {
  // An installed converter that fails is not reported as a missing one.
  for (const char* body : {"exit 0\n", "exit 3\n"}) {
    SCOPED_TRACE(body);
    write_script(dir_ / "soffice", body);
    platform_.office_suite = {dir_ / "soffice"};
    const Result<fs::path> converted = convert_legacy_doc(dir_ / "Report.doc", platform_);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().message(),
              "legacy_doc_conversion_failed: the office suite could not convert the .doc file; "
              "open it and save it as .docx");
  }
}

TEST_F(LegacyDocTest, TheOfflineWrapperStartsTheSuite) {
  // The wrapper's own arguments come first, then the suite and its arguments.
  const fs::path wrapper = dir_ / "wrapper";
  // Records its arguments, drops the "-rn" with shift, and becomes the suite through exec.
  write_script(wrapper, "printf '%s\\n' \"$@\" > '" + (dir_ / "wrapper.args").string() +
                            "'\nshift\nexec \"$@\"\n");
  // The fake suite keeps the profile settings it found at its start.
  const std::string keep_settings =
      "for a in \"$@\"; do case \"$a\" in -env:UserInstallation=file://*) "
      "cp \"${a#-env:UserInstallation=file://}/user/registrymodifications.xcu\" '" +
      (dir_ / "settings.xcu").string() + "';; esac; done\n";
  // The settings are copied while the suite runs because the profile lies in the work folder,
  // which is removed before the call returns.
  platform_.office_suite = {fake_office(keep_settings)};
  platform_.offline_wrapper = {wrapper.string(), "-rn"};
  const Result<fs::path> converted = convert_legacy_doc(dir_ / "Report.doc", platform_);
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  const std::string args = read_file(dir_ / "wrapper.args");
  EXPECT_TRUE(args.starts_with("-rn\n" + (dir_ / "soffice").string() + "\n--headless\n")) << args;
  EXPECT_EQ(office_runs(), 1u);
  // The suite's profile forbids linked content before it starts.
  EXPECT_NE(read_file(dir_ / "settings.xcu").find("BlockUntrustedRefererLinks"), std::string::npos);
}

TEST_F(LegacyDocTest, NoConverterVersusLockedFile) {
  // platform_ has no PowerShell and an empty suite list, so nothing can be started. The source can
  // be opened for writing, which leaves the missing converter as the reason.
  const Result<fs::path> writable = convert_legacy_doc(dir_ / "Report.doc", platform_);
  ASSERT_FALSE(writable.ok());
  EXPECT_EQ(writable.error().message(),
            "legacy_doc_no_converter: .doc needs Word, WPS or LibreOffice installed for "
            "conversion, or save the file as .docx");

  const fs::path locked = dir_ / "locked.doc";
  write_file(locked, "x");
  ::chmod(locked.c_str(), 0444);
  std::string message;
  if (geteuid() != 0) {
    const Result<fs::path> r = convert_legacy_doc(locked, platform_);
    message = r.ok() ? "<ok>" : r.error().message();
  } else {
    // Root may write any file, so the denied open is seen from an unprivileged child.
    ::chmod(dir_.path().c_str(), 0777);
    // The child has its own memory, so its message comes back through a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // The group is changed first, because after setuid the process no longer has the right to
      // change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      ConverterPlatform p = platform_;
      // ensure_private_dir wants a folder owned by the effective user, so the child needs a cache
      // of its own; the 0777 on the temp folder lets it create one.
      p.cache_dir = dir_ / "nobody-cache";
      const Result<fs::path> r = convert_legacy_doc(locked, p);
      const std::string m = r.ok() ? "<ok>" : r.error().message();
      const ssize_t written = write(fds[1], m.data(), m.size());
      // _exit skips destructors and the test framework's exit work. A normal exit could run
      // clean-up in the child that belongs to the parent.
      _exit(written == static_cast<ssize_t>(m.size()) ? 0 : 3);
    }
    // While the parent keeps its write end open, read would not report the end of the data and the
    // loop below would hang.
    close(fds[1]);
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
      message.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit codes 2 and 3 tell a failed change of user from a short write, so neither passes for a
    // wrong message.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  EXPECT_EQ(message,
            "legacy_doc_locked: the .doc file is open in another program (for example Word); "
            "close it and retry the conversion");
}

TEST_F(LegacyDocTest, MissingSource) {
  // The source is examined before the cache folder, so the error is the file-system text for the
  // missing .doc.
  const Result<fs::path> r = convert_legacy_doc(dir_ / "gone.doc", platform_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "legacy_doc_read_failed: No such file or directory");
}

TEST_F(LegacyDocTest, SimultaneousConversionsKeepTheirWorkFolders) {
  // A slow converter: without one-at-a-time conversions, the second call's clean-up
  // would remove the first call's work folder while it runs.
  platform_.office_suite = {fake_office("sleep 0.3\n")};
  // Two different sources have different keys, so neither call can be answered by the other's
  // result.
  write_file(dir_ / "Other.doc", "other bytes");
  // Placeholders, since a Result holds either a value or an error. Each thread writes only its own
  // one, and both are read after the joins.
  Result<fs::path> a = Error::text("unset");
  Result<fs::path> b = Error::text("unset");
  std::thread ta([&] { a = convert_legacy_doc(dir_ / "Report.doc", platform_); });
  std::thread tb([&] { b = convert_legacy_doc(dir_ / "Other.doc", platform_); });
  ta.join();
  tb.join();
  EXPECT_TRUE(a.ok()) << a.error().message();
  EXPECT_TRUE(b.ok()) << b.error().message();
}

TEST_F(LegacyDocTest, QuotesInThePathConvertLikeAnyOther) {
  platform_.office_suite = {fake_office()};
  // The name holds U+2019, a blank and an ASCII quote. The suite gets the path as one argument,
  // with no shell in between to split it.
  const fs::path source = dir_ / "It\xE2\x80\x99s Bob's.doc";
  write_file(source, "x");
  EXPECT_TRUE(convert_legacy_doc(source, platform_).ok());
}

TEST(PrivateCacheDir, CreatedPrivateTightenedAndNeverAForeignPath) {
  TempDir dir;
  // The two parents are missing too, so the call has to create three levels.
  const fs::path cache = dir / "a" / "b" / "tessaloom-docx-cache";
  ASSERT_TRUE(ensure_private_dir(cache).ok());
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::chmod(cache.c_str(), 0755);
  // The folder exists and is ours, so 0755 is brought back to 0700 instead of being refused.
  ASSERT_TRUE(ensure_private_dir(cache).ok());
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory(dir / "elsewhere");
  // The link points to a real folder of this user, so only a check that does not follow links can
  // refuse it.
  fs::create_directory_symlink(dir / "elsewhere", dir / "planted");
  const Status planted = ensure_private_dir(dir / "planted");
  ASSERT_FALSE(planted.ok());
  EXPECT_NE(planted.error().message().find("is not a folder of this user"), std::string::npos);
}

TEST(DefaultConverterPlatform, PerUserCacheAndInstalledSuite) {
  // The cache is the user's own: an absolute XDG_CACHE_HOME, else HOME/.cache, wherever
  // HOME is (also under /tmp).
  struct Case {
    std::optional<std::string> xdg;
    const char* want;
  };
  // The relative value must give the same answer as an unset variable, and an absolute one takes
  // the place of HOME/.cache.
  const Case cases[] = {
      {std::nullopt, "/tmp/tess-home/.cache/tessaloom-docx-cache"},
      {"relative/cache", "/tmp/tess-home/.cache/tessaloom-docx-cache"},
      {"/var/cache-of-user", "/var/cache-of-user/tessaloom-docx-cache"},
  };
  ::tess::testing::ScopedEnv home("HOME", "/tmp/tess-home");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    ::tess::testing::ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    // The environment is read again at each call, which lets the cases run in one process.
    // offline_wrapper is not compared, as its value depends on whether this machine lets the trial
    // run succeed.
    const Result<ConverterPlatform> p = default_converter_platform();
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p->powershell.has_value());
    EXPECT_EQ(p->office_suite,
              (std::vector<fs::path>{"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"}));
    EXPECT_EQ(p->cache_dir, fs::path(c.want));
    EXPECT_EQ(p->word_timeout, std::chrono::seconds(60));
    EXPECT_EQ(p->office_timeout, std::chrono::seconds(90));
  }
}

TEST(ConversionKey, HashOfPathTimeAndSize) {
  // Fixed digests pin the exact bytes that are hashed. A change in the path text, the order or the
  // number width shows up here before it makes existing cache files unreachable.
  EXPECT_EQ(conversion_key("/tmp/a\xE2\x80\x99s.doc", 1700000000, 1234),
            "a3a2b07b4a37d7424dae131356844b92");
  // The lone FF is not valid UTF-8 and enters the hash as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(conversion_key("/tmp/bad\xFF.doc", 0, 0), "85ab2b176f500158efcce93d2eb01b47");
}

TEST(PowershellLiteral, DoublesEverySingleQuoteForm) {
  // The literals are split because a hex escape takes in every hex digit that follows, and 'c' and
  // 'd' would be read as part of it. U+201C is a double quotation mark and must come out once.
  EXPECT_EQ(powershell_literal("C:\\a'b\xE2\x80\x98"
                               "c\xE2\x80\x9B"
                               "d\xE2\x80\x9C"),
            "'C:\\a''b\xE2\x80\x98\xE2\x80\x98"
            "c\xE2\x80\x9B\xE2\x80\x9B"
            "d\xE2\x80\x9C'");
  const std::string script = word_conversion_script("/x/it's.doc", "/w/word.docx");
  EXPECT_NE(script.find("Word.Application"), std::string::npos);
  // In the script the quote in the name appears doubled, so PowerShell reads the path back as
  // /x/it's.doc.
  EXPECT_NE(script.find("Documents.Open('/x/it''s.doc', $false, $true)"), std::string::npos);
  EXPECT_NE(script.find("SaveAs([ref] '/w/word.docx', [ref] 16)"), std::string::npos);
  EXPECT_NE(script.find("exit 1"), std::string::npos);
}

TEST(RunConverterCommand, ExitCodesStartFailuresAndTimeouts) {
  TempDir dir;
  write_script(dir / "ok", "exit 0\n");
  write_script(dir / "fails", "exit 3\n");
  // exec replaces the shell, so the process that has to be killed is the sleep itself.
  write_script(dir / "hangs", "exec sleep 30\n");
  const auto run = [&](const char* name, int ms) {
    return run_converter_command({dir / name, {}}, std::chrono::milliseconds(ms));
  };
  EXPECT_TRUE(run("ok", 5000));
  EXPECT_FALSE(run("fails", 5000));
  // A program that cannot be started gives false, the same as one that fails.
  EXPECT_FALSE(run("absent", 5000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run("hangs", 200));
  // The sleep lasts 30 seconds, so returning within five shows that the 200 ms limit ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A converter and the helper it started are ended at a stop, not at the 90 s time-out (a
// few milliseconds on an idle machine; the bound leaves room for a busy one).
TEST(RunConverterCommand, AStopEndsTheConvertersWholeGroupAtOnce) {
  TempDir dir;
  testing::write_sleeping_converter(dir / "sleeps", dir / "pid");
  std::atomic<bool> stop{false};
  // launch::async forces a thread of its own; a deferred call would not begin before get(). The
  // future's destructor waits for the run, so `stop` is declared earlier and outlives it.
  auto running = std::async(std::launch::async, [&] {
    return run_converter({dir / "sleeps", {}}, std::chrono::seconds(90),
                         [&] { return stop.load(); });
  });
  const pid_t group = testing::wait_for_pid(dir / "pid");
  ASSERT_GT(group, 0);
  // The converter and its helper are both seen alive before the stop, so the check at the end
  // cannot pass just because nothing was running.
  ASSERT_EQ(testing::live_in_group(group), 2);
  const auto asked = std::chrono::steady_clock::now();
  stop = true;
  EXPECT_EQ(running.get(), ConverterEnd::kStopped);
  // Far below the 90-second limit, so the end came from the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_TRUE(testing::group_ends(group));
}

// A converter does not outlive the process that started it when that one is killed.
TEST(RunConverterCommand, AConverterDiesWithAKilledHost) {
  TempDir dir;
  const std::string pid = (dir / "pid").string();
  // The pid is written under another name and then moved, so a reader does not find a half-written
  // file. exec keeps the shell's pid, so the number stays right for the sleep.
  write_script(dir / "sleeps",
               "echo $$ > '" + pid + ".tmp'\nmv '" + pid + ".tmp' '" + pid + "'\nexec sleep 60\n");
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  // The child acts as the host that runs the converter, and it is still waiting inside this call
  // when it is killed.
  if (host == 0) {
    run_converter_command({dir / "sleeps", {}}, std::chrono::seconds(90));
    _exit(0);
  }
  const pid_t converter = testing::wait_for_pid(dir / "pid");
  ASSERT_GT(converter, 0);
  ASSERT_EQ(testing::live_in_group(converter), 1);
  // SIGKILL cannot be caught, so no code of the host gets to end the converter.
  kill(host, SIGKILL);
  int status = 0;
  // Collects the host, so it is certainly dead before the converter's group is checked.
  waitpid(host, &status, 0);
  EXPECT_TRUE(testing::group_ends(converter));
}

// The installed office suite on a .doc file written by another program.
TEST(LegacyDocReal, LibreOfficeConvertsAWordDocument) {
  const fs::path sample =
      installed_sample("/usr/share/gocode/src/github.com/gabriel-vasile/mimetype/testdata/doc.doc");
  if (sample.empty())
    GTEST_SKIP() << "needs the Debian package golang-github-gabriel-vasile-mimetype-dev";
  if (installed_sample("/usr/bin/soffice").empty())
    GTEST_SKIP() << "needs libreoffice-writer-nogui";
  TempDir dir;
  Result<ConverterPlatform> platform = default_converter_platform();
  ASSERT_TRUE(platform.ok());
  // Keeps the real converters but moves the cache into the temp folder, so an earlier result in
  // the user's cache cannot answer for this run.
  platform->cache_dir = dir / "cache";
  const Result<fs::path> converted = convert_legacy_doc(sample, *platform);
  ASSERT_TRUE(converted.ok()) << converted.error().message();
  const Result<std::string> text = docx_to_text(*converted);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_NE(text->find("Simple doc from Libre Writer"), std::string::npos) << *text;
}

// A .doc that is really HTML, with an image and a style sheet on a server: converting it
// must never reach that server, and a conversion that fails says so.
TEST(LegacyDocReal, AHostileDocumentFetchesNothing) {
  if (installed_sample("/usr/bin/soffice").empty())
    GTEST_SKIP() << "needs libreoffice-writer-nogui";
  http::testing::LoopbackServer server;
  // Atomic because the server's handler runs on another thread than the test.
  std::atomic<int> requests{0};
  // The pattern matches every path, so a GET for the style sheet, the image or anything else is
  // counted.
  server.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("body { color: red }", "text/css");
  });
  ASSERT_GT(server.start(), 0);
  TempDir dir;
  const fs::path hostile = dir / "hostile.doc";
  write_file(hostile, "<html><head><link rel=\"stylesheet\" href=\"" + server.url("/style.css") +
                          "\"></head><body><p>Quarterly numbers</p><img src=\"" +
                          server.url("/image.png") + "\"></body></html>");
  Result<ConverterPlatform> platform = default_converter_platform();
  ASSERT_TRUE(platform.ok());
  platform->cache_dir = dir / "cache";
  const Result<fs::path> converted = convert_legacy_doc(hostile, *platform);
  // Checked whichever way the conversion ended: the count must be 0 for a failure as well as for a
  // success.
  EXPECT_EQ(requests.load(), 0);
  // Either outcome is accepted, but a success must keep the paragraph's text and a failure must
  // carry the code for a converter that ran.
  if (converted.ok()) {
    const Result<std::string> text = docx_to_text(*converted);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_NE(text->find("Quarterly numbers"), std::string::npos) << *text;
  } else {
    EXPECT_EQ(converted.error().code(), "legacy_doc_conversion_failed")
        << converted.error().message();
  }
}

}  // namespace
}  // namespace tess::parsing
