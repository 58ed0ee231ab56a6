/*
 * Finds the release tree an executable belongs to and puts a newer release in its place. An update
 * starts from an Installation, which is given out only for a folder that the link beside it names.
 * install_release unpacks and checks in a staging folder, moves the tree next to the old one,
 * writes the note and turns the link last, so a failure before that leaves the old version
 * current. finish_update, called with the new version's executable, then deletes the old tree. The
 * two steps share nothing but the link and the note on disk.
 */
#include "platform/updater/installation.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/diag.h"
#include "platform/os/autostart.h"
#include "wrap/archive/archive.h"

extern char** environ;

namespace tess::platform::updater {
namespace {

namespace fs = std::filesystem;

// The order matters: installation_at takes the second name as its default executable.
constexpr std::string_view kExecutables[] = {"tessaloom", "tessaloom-host"};
constexpr auto kVersionCheckLimit = std::chrono::seconds(15);

Error failed(std::string_view detail) { return Error::coded("install_failed", detail); }

// Reads errno, so it must be called right after the call that failed.
std::string os_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Removes the folder when the scope ends, unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // An empty path is the released state, which the destructor checks for.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// What the program prints on standard output, read until it exits or the limit passes.
Result<std::string> output_of(const std::vector<std::string>& args) {
  int pipe_fds[2];
  // With O_CLOEXEC the child inherits neither pipe end as such; the dup2 action below gives it a
  // copy as standard output, and that copy stays open across the exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed(os_error("pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number and does not report through errno, so the message below
  // is made from rc.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next: while it stayed open, read would never see the end of
  // the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return failed("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kVersionCheckLimit;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    // Zero means the time ran out and a negative value may be a signal. Both go back to the top,
    // where the time left is worked out again from the fixed deadline, so interruptions do not
    // extend the limit.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    // Output past the cap is still read but dropped, so a talkative program does not block on a
    // full pipe. The size is tested before the append: at 4095 bytes a full buffer still goes in,
    // giving 4351 at most.
    if (out.size() < 4096) out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  // The kill must come before waitpid, which would otherwise wait for a program that may not end.
  // The wait also reaps the killed child.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return failed(args[0] + " did not finish");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed(args[0] + " failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

Status check_tree(const fs::path& tree, std::string_view version) {
  for (std::string_view name : kExecutables) {
    const fs::path exe = tree / name;
    std::error_code ec;
    // symlink_status does not follow links, so a link in the release is refused even if it points
    // to an executable file.
    if (!fs::is_regular_file(fs::symlink_status(exe, ec)) || ::access(exe.c_str(), X_OK) != 0) {
      return failed("the release has no executable " + std::string(name));
    }
  }
  TESS_ASSIGN_OR_RETURN(std::string reported,
                        output_of({(tree / "tessaloom-host").string(), "--version"}));
  // The match is exact. output_of has already cut trailing line ends, so "0.1.20\n" equals version
  // 0.1.20, while "v0.1.20" does not.
  if (reported != version) {
    return failed("the release's backend reports version \"" + reported + "\", not " +
                  std::string(version));
  }
  return ok_status();
}

Status write_file_atomically(const fs::path& path, std::string_view text) {
  // The temporary file sits in the same folder, so the rename stays on one file system and a
  // reader finds either the old text or the whole new one.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Tested after the flush, so that a write error still held back by the buffer shows before the
    // rename.
    if (!out) return failed("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return failed("cannot write " + path.string() + ": " + ec.message());
  return ok_status();
}

// A symlink cannot be created over an existing name, but a rename replaces one in a single step,
// so "current" is never absent. The link holds the bare folder name, which is what installation_at
// compares and what keeps it valid if the prefix is moved.
Status switch_current(const fs::path& prefix, std::string_view folder) {
  const fs::path tmp = prefix / (".current." + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove(tmp, ec);
  fs::create_symlink(std::string(folder), tmp, ec);
  if (ec) return failed("cannot make the link: " + ec.message());
  fs::rename(tmp, prefix / kCurrentLink, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return failed("cannot switch the link: " + ec.message());
  }
  return ok_status();
}

// Accepts a single path component with something after the prefix, so joining it to the
// installation's prefix cannot lead elsewhere: "tessaloom-0.1.20" passes, "tessaloom-" and
// "tessaloom-1/../x" do not.
bool tree_name(std::string_view name) {
  return name.size() > kTreePrefix.size() && name.substr(0, kTreePrefix.size()) == kTreePrefix &&
         name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

Result<Installation> installation_at(const fs::path& folder_given) {
  std::error_code ec;
  // Resolves links first, so a program started through "prefix/current" is found under its real
  // folder, such as "tessaloom-0.1.19".
  const fs::path folder = fs::weakly_canonical(folder_given, ec);
  const std::string name = folder.filename().string();
  if (ec || !tree_name(name)) {
    return Error::coded("not_installed",
                        folder_given.string() + " is not a folder of an installed release");
  }
  const fs::path prefix = folder.parent_path();
  const fs::path link = prefix / kCurrentLink;
  // Compares the link's own text, so a link that reaches the same folder by an absolute path does
  // not count.
  if (!fs::is_symlink(link, ec) || fs::read_symlink(link, ec).string() != name) {
    return Error::coded("not_installed",
                        (prefix / kCurrentLink).string() + " does not name " + name +
                            "; only an installation from a release package updates itself");
  }
  return Installation{prefix, name, std::string(kExecutables[1])};
}

Result<Installation> installation_of(const fs::path& executable) {
  TESS_ASSIGN_OR_RETURN(Installation installation, installation_at(executable.parent_path()));
  installation.executable = executable.filename().string();
  return installation;
}

Result<Installation> running_installation() {
  TESS_ASSIGN_OR_RETURN(fs::path exe, current_executable());
  return installation_of(exe);
}

Result<fs::path> install_release(const Installation& installation, std::string_view version,
                                 std::string_view bytes, uint64_t budget) {
  const std::string folder = std::string(kTreePrefix) + std::string(version);
  // The running folder is refused because the target folder is deleted further down.
  if (!tree_name(folder) || folder == installation.folder) {
    return failed("version " + std::string(version) + " cannot replace " + installation.folder);
  }
  // mkdtemp writes the chosen name into pattern. The folder lies inside the prefix so that the
  // later move is a plain rename on one file system.
  std::string pattern = (installation.prefix / ".tessaloom-unpack-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return failed(os_error("cannot make a folder"));
  const fs::path staging = pattern;
  // Cleans up on each return below; after a success it removes what is left of the staging folder.
  RemoveOnExit staging_guard(staging);

  TESS_TRY(archive::extract_tar_gz(bytes, staging, folder, budget));
  const fs::path unpacked = staging / folder;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(unpacked, ec))) {
    return failed("the release holds no folder " + folder);
  }
  TESS_TRY(check_tree(unpacked, version));

  // A folder of that name is what an interrupted earlier attempt left; "current" does not
  // name it (checked above), so nothing runs from it.
  const fs::path target = installation.prefix / folder;
  fs::remove_all(target, ec);
  // This also overwrites the result of remove_all: if files remained in the target, the rename
  // onto a non-empty folder fails and is reported.
  fs::rename(unpacked, target, ec);
  if (ec) return failed("cannot move the release into place: " + ec.message());
  RemoveOnExit target_guard(target);

  // The note goes first. If the process stops before the switch, "current" still names the old
  // folder and so does the note; finish_update sees that they are equal and drops only the note.
  TESS_TRY(write_file_atomically(installation.prefix / kPreviousNote, installation.folder));
  TESS_TRY(switch_current(installation.prefix, folder));
  // From here "current" names the new tree, so it must outlive this scope.
  target_guard.release();
  return target / installation.executable;
}

void finish_update(const fs::path& executable) {
  Result<Installation> installation = installation_of(executable);
  if (!installation.ok()) return;
  const fs::path note = installation->prefix / kPreviousNote;
  std::error_code ec;
  if (!fs::exists(note, ec)) return;
  std::ifstream in(note);
  std::string previous;
  std::getline(in, previous);
  in.close();
  // The note's text decides what gets deleted, so it must be a plain tree name and not the running
  // folder. An empty note fails the first test.
  if (tree_name(previous) && previous != installation->folder) {
    fs::remove_all(installation->prefix / previous, ec);
    if (ec) {
      diag("update", "cannot remove the previous version " + previous + ": " + ec.message());
      // The note stays, so the next start tries the removal again.
      return;
    }
  }
  fs::remove(note, ec);
  diag("update", "now running " + installation->folder + "; " + previous + " removed");
}

}  // namespace tess::platform::updater
