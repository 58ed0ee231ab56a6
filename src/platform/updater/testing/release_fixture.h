// Test helpers for the updater: a temporary folder, minisign key pairs and signatures made
// by Debian's minisign, release archives made by tar, and an HTTPS origin server on the
// loopback interface with a certificate made for the test by the openssl tool. For tests
// only; link PkgConfig::cpp_httplib.
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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
