// The application's updater: asks the release endpoint whether a release is offered,
// downloads it with a callback per received chunk, verifies its minisign signature with the
// configured public key and installs it (installation.h). Every request is HTTPS, redirects
// included.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/updater/installation.h"
#include "wrap/http/http.h"

namespace tess::platform::updater {

inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
// A release larger than this is refused while it downloads; it is held in memory whole.
inline constexpr uint64_t kMaxReleaseBytes = 1ull << 30;
// A manifest is a few hundred bytes; one larger than this is refused while it arrives.
inline constexpr uint64_t kMaxManifestBytes = 1ull << 20;
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr http::LowSpeedLimit kLowSpeed{1024, std::chrono::seconds(30)};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file
  std::string current_version;
  // The signature's trusted comment must name the announced version.
  bool require_signed_version = true;
  // Trusted certificate authorities instead of the system's; when unset, the file that
  // SSL_CERT_FILE names, as OpenSSL programs read it.
  std::optional<std::string> ca_file;
  // The installation to update; unset: the one the running executable belongs to.
  std::optional<std::filesystem::path> installation_dir;
  // Restarts into the new installation's executable once it is in place; unset: the
  // process replaces itself at once.
  std::function<Status(const std::filesystem::path& executable)> restart;
  // Every request gives up when the connection with its TLS handshake takes longer than
  // `connect_timeout`, or when it moves slower than `low_speed` (a server that accepts and
  // never answers, or trickles); no limit caps a whole transfer, so a slow download that keeps
  // moving finishes.
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  http::LowSpeedLimit low_speed = kLowSpeed;
  // The most bytes that unpacking the release may write.
  uint64_t unpack_budget = kUnpackBudget;
};

struct Release {
  // May carry leading "v"s ("v0.1.20"); the release's files, its folder and its backend's
  // --version name it without them (`release_version`).
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;
};

// Called for every received chunk with its size and the announced length, if any.
using ChunkCallback = std::function<void(size_t chunk, std::optional<uint64_t> total)>;

// Used in this order:
//   UpdaterBuilder builder(settings);         // from the shell configuration
//   TESS_TRY(builder.endpoints({url}));       // replaces the configured list
//   builder.header({"X-Tessaloom-Product", "tessaloom"});
//   TESS_ASSIGN_OR_RETURN(Updater updater, builder.build());
//   TESS_ASSIGN_OR_RETURN(std::optional<Release> release, updater.check());
//   TESS_TRY(updater.installable());          // before anything is downloaded
//   TESS_ASSIGN_OR_RETURN(std::string bytes, updater.download(*release, on_chunk));
//   TESS_TRY(updater.install(*release, bytes));
class Updater {
 public:
  // Queries the endpoints in order and stops at the first answer: a release, or none when
  // it answers 204 or offers the version that runs already. Errors: "http_*" for a
  // request that failed, "release_query_http: ..." for another status, "manifest_invalid",
  // "manifest_too_large".
  Result<std::optional<Release>> check() const;
  // Whether the installation can take a release in place ("not_installed: ..." for a tree
  // that was not unpacked from a release archive), so nothing is downloaded in vain.
  Status installable() const;
  // The release's bytes once the signature holds. Error codes, which callers sort into
  // signature and other failures:
  //   "key_invalid", "signature_base64", "signature_not_text", "signature_invalid",
  //   "signature_version_mismatch", "signature_version_missing"  (signature failures)
  //   "download_failed", "download_http", "download_too_large"  (others)
  Result<std::string> download(const Release& release, const ChunkCallback& on_chunk) const;
  // Unpacks and switches to the release (installation.h), then restarts into it.
  Status install(const Release& release, std::string_view bytes) const;

 private:
  friend class UpdaterBuilder;
  Result<Installation> installation() const;
  Updater(UpdaterSettings settings, http::Client client)
      : settings_(std::move(settings)), client_(std::move(client)) {}
  UpdaterSettings settings_;
  http::Client client_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterSettings settings) : settings_(std::move(settings)) {}
  // Fails for an empty list or a URL that is not HTTPS.
  Status endpoints(std::vector<std::string> urls);
  void header(http::Header header) { headers_.push_back(std::move(header)); }
  // Fails without endpoints, for a header that cannot be sent, or when no client can be made.
  Result<Updater> build();

 private:
  UpdaterSettings settings_;
  http::Headers headers_;
};

// The endpoint with its placeholders {{target}}, {{arch}} and {{current_version}} (also
// percent-encoded, as a URL parser writes braces) replaced by "linux", "x86_64" and the
// current version, each value percent-encoded.
std::string release_query_url(std::string_view endpoint, std::string_view current_version);

// The manifest of a 200 answer, {"version", "notes", "pub_date", "url", "signature"} (the
// endpoint answers 204 when it offers nothing); "manifest_invalid: ..." when a required
// member is missing.
Result<Release> parse_release_manifest(std::string_view body);

// The signature's checks in their order: Base64, text, minisign form, key and file, version.
// The signature is the Base64 of a minisign signature file whose trusted comment names the
// release file ("file:tessaloom-<version>.tar.gz").
Status verify_release(std::string_view pubkey, const Release& release, std::string_view bytes,
                      bool require_signed_version);

// The version without its leading lowercase "v"s, as the release's files name it.
std::string_view release_version(std::string_view version);

// "tessaloom-<version>.tar.gz" of the release version: the file a signature must name.
std::string release_file_name(std::string_view version);

}  // namespace tess::platform::updater
