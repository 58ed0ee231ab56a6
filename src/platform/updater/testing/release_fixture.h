// Test helpers for the updater: a temporary folder, minisign key pairs and signatures made
// by Debian's minisign, release archives made by tar (also with symbolic links, or one that
// inflates to gigabytes), a small disk that fills up, and an HTTPS origin server on the
// loopback interface with a certificate made for the test by the openssl tool. For tests
// only; link PkgConfig::cpp_httplib.
#pragma once

#include <httplib.h>
#include <sys/mount.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"

namespace tess::platform::updater::testing {

namespace fs = std::filesystem;

using tess::testing::TempDir;

inline std::string read_file(const fs::path& path) { return tess::testing::read_file(path); }

inline void write_file(const fs::path& path, std::string_view text, bool executable = false) {
  tess::testing::write_file(path, text);
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

inline std::string base64_of(std::string_view text) {
  return crypto::base64_encode(crypto::as_bytes(text));
}

// Runs a command line built by the test itself from its own paths.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A minisign key pair without a password, made in `dir`.
struct KeyPair {
  std::string pubkey;  // Base64 of the public key file, as the build setting holds it
  fs::path secret;
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub");
  const fs::path sec = dir / (name + ".key");
  if (!run("minisign -G -W -p " + quoted(pub) + " -s " + quoted(sec) + " >/dev/null 2>&1")) {
    return {};
  }
  return KeyPair{base64_of(read_file(pub)), sec};
}

// The Base64 of the signature file, as a release manifest carries it. minisign names the
// signed file in the trusted comment ("file:<name>"); `trusted_comment` replaces it.
inline std::string sign_file(const KeyPair& key, const fs::path& file, bool legacy = false,
                             const std::string& trusted_comment = {}) {
  const fs::path sig = file.string() + ".minisig";
  std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                        quoted(key.secret) + " -m " + quoted(file) + " -x " + quoted(sig);
  if (!trusted_comment.empty()) command += " -t '" + trusted_comment + "'";
  if (!run(command + " </dev/null >/dev/null 2>&1")) return {};
  return base64_of(read_file(sig));
}

// A release tree "tessaloom-<version>/" whose backend prints `reports` for --version,
// packed as "<dir>/tessaloom-<version>.tar.gz".
inline fs::path make_release(const fs::path& dir, const std::string& version,
                             const std::string& reports = {}) {
  const fs::path tree = dir / "tree";
  fs::remove_all(tree);
  const fs::path top = tree / ("tessaloom-" + version);
  const std::string shown = reports.empty() ? version : reports;
  write_file(top / "tessaloom-host", "#!/bin/sh\necho '" + shown + "'\n", true);
  write_file(top / "tessaloom", "#!/bin/sh\nexit 0\n", true);
  write_file(top / "embedding" / "model.txt", "model");
  const fs::path archive = dir / ("tessaloom-" + version + ".tar.gz");
  if (!run("tar -czf " + quoted(archive) + " -C " + quoted(tree) + " tessaloom-" + version)) {
    return {};
  }
  return archive;
}

// A release like make_release's whose tree also holds the symbolic links given (name below
// the release folder, target), packed in this order after the programs.
inline fs::path make_release_with_links(
    const fs::path& dir, const std::string& version,
    const std::vector<std::pair<std::string, std::string>>& links) {
  const fs::path plain = make_release(dir, version);
  if (plain.empty()) return {};
  const std::string top = "tessaloom-" + version;
  std::string members =
      quoted(fs::path(top) / "tessaloom-host") + " " + quoted(fs::path(top) / "tessaloom");
  for (const auto& [name, target] : links) {
    const fs::path link = dir / "tree" / top / name;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    members += " " + quoted(fs::path(top) / name);
  }
  // Members in the order named; their folders are made as they are unpacked.
  if (!run("tar -czf " + quoted(plain) + " -C " + quoted(dir / "tree") + " " + members)) return {};
  return plain;
}

// A release archive of one file of `size` zero bytes (a multiple of 64 MiB) in the release
// folder: a tar header followed by gzip members of 64 MiB of zeros each, which read as one
// stream, so that a few megabytes unpack to `size`.
inline fs::path make_zero_release(const fs::path& dir, const std::string& version, uint64_t size) {
  const fs::path work = dir / "zero";
  const std::string top = "tessaloom-" + version;
  fs::create_directories(work / top);
  const fs::path archive = dir / (top + ".tar.gz");
  const fs::path block = work / "block.gz";
  const std::string copies = std::to_string(size >> 26);
  const bool made =
      run("truncate -s " + std::to_string(size) + " " + quoted(work / top / "zeros")) &&
      run("cd " + quoted(work) + " && { tar -cf - " + quoted(fs::path(top) / "zeros") +
          " 2>/dev/null | head -c 512; } | gzip -9 > " + quoted(archive)) &&
      run("head -c 64M /dev/zero | gzip -9 > " + quoted(block)) &&
      run("for i in $(seq " + copies + "); do cat " + quoted(block) + "; done >> " +
          quoted(archive)) &&
      run("head -c 1024 /dev/zero | gzip -9 >> " + quoted(archive));
  fs::remove_all(work);
  return made ? archive : fs::path();
}

// A tmpfs of `size_option` ("8m") mounted on `dir` for the life of the object, for a disk
// that fills up. Needs the right to mount (root); `mounted()` says whether it is there.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, const std::string& size_option) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size_option).c_str()) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// An HTTPS server on 127.0.0.1 whose self-signed certificate is also the one authority the
// client trusts (`ca_file()`).
class TlsServer {
 public:
  explicit TlsServer(const fs::path& dir)
      : cert_(dir / "cert.pem"), key_(dir / "key.pem"), server_(make(dir)) {}
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer() { stop(); }

  httplib::Server& server() { return *server_; }
  int start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
    return port_;
  }
  void stop() {
    if (!thread_.joinable()) return;
    while (!server_->is_running()) std::this_thread::yield();
    server_->stop();
    thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return cert_.string(); }

 private:
  std::unique_ptr<httplib::SSLServer> make(const fs::path& dir) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        quoted(dir / "key.pem") + " -out " + quoted(dir / "cert.pem") + " >/dev/null 2>&1");
    return std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
  }

  fs::path cert_;
  fs::path key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace tess::platform::updater::testing
