/*
 * Carries an update from the query to the restart. The builder checks the endpoints and makes one
 * HTTPS client; the updater then asks the endpoints for a manifest, downloads the archive into
 * memory, verifies it and hands it to the installer. The updater's methods are const and record no
 * progress: what one step learns travels to the next in the Release and the byte string that the
 * caller passes on. Verification happens at the end of the download and is not repeated at
 * installation, so the order of calls matters.
 */
#include "platform/updater/updater.h"

#include <cstdlib>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/os/spawn.h"
#include "platform/updater/installation.h"
#include "platform/updater/minisign.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"
#include "wrap/http/url_encoding.h"

namespace tess::platform::updater {
namespace {

// `from` must not be empty, since an empty string is found at every position and the loop would
// not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a value that contains `from` is not replaced again.
    pos += to.size();
  }
}

// The length the response announces, when it announces one that can be read.
std::optional<uint64_t> content_length(const http::ResponseHead& head) {
  std::optional<std::string_view> length = http::find_header(head.headers, "Content-Length");
  if (!length) return std::nullopt;
  const std::string text(*length);
  char* end = nullptr;
  // Digits must fill the whole value: "12abc" stops at 'a' and counts as no length. A number too
  // large for the type becomes its maximum, which the callers' size limits refuse.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

bool is_https(std::string_view url) { return url.size() > 8 && url.substr(0, 8) == "https://"; }

// A version names a folder and a file of the installation, so it is kept to these bytes.
bool plain_version(std::string_view version) {
  // The slash is not among the allowed bytes, so the name stays one path component, and the rule
  // on the first byte also rules out "." and "..".
  if (version.empty() || version.size() > 64 || version[0] == '.' || version[0] == '-') {
    return false;
  }
  for (char c : version) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// A missing member and one of another type, null included, both give nullopt; callers cannot tell
// them apart.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The value of the "file:" field of a trusted comment; fields are separated by tabs.
std::optional<std::string_view> signed_file_name(std::string_view comment) {
  // "timestamp:1\tfile:a.tar.gz" gives "a.tar.gz". The name must start a field, and the first such
  // field wins. The result is a view into the comment.
  while (!comment.empty()) {
    const size_t end = comment.find('\t');
    std::string_view field = comment.substr(0, end);
    if (field.substr(0, 5) == "file:") return field.substr(5);
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The body stays empty unless the status is 200.
struct Manifest {
  int status = 0;
  std::string body;
};

// The answer of a release query, its body read up to kMaxManifestBytes.
Result<Manifest> fetch_manifest(const http::Client& client, const http::Request& request) {
  // The handlers below write to these locals by reference, so they must not be used after this
  // call.
  Manifest manifest;
  bool too_large = false;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    // Only a release is read; another answer is told by its status alone, however long the
    // page a server or a proxy sends with it.
    if (head.status != 200) return false;
    // An announced length is refused before any body arrives. A response without one goes on, and
    // the count in on_data limits it.
    if (std::optional<uint64_t> length = content_length(head)) {
      too_large = *length > kMaxManifestBytes;
    }
    return !too_large;
  };
  handlers.on_data = [&](std::string_view chunk) {
    // Tested before appending, so the body never grows past the limit, whatever length was
    // announced.
    if (manifest.body.size() + chunk.size() > kMaxManifestBytes) {
      too_large = true;
      return false;
    }
    manifest.body.append(chunk);
    return true;
  };
  // A handler that returns false ends the transfer. The lines below count on such a stop still
  // giving a result, with the status for an answer other than 200 and `too_large` for an oversized
  // one.
  TESS_ASSIGN_OR_RETURN(http::StreamResult result, client.stream(request, handlers));
  if (too_large) {
    return Error::coded("manifest_too_large", "the release manifest is larger than " +
                                                  std::to_string(kMaxManifestBytes >> 20) + " MiB");
  }
  manifest.status = result.head.status;
  return manifest;
}

}  // namespace

// "vv1.2" becomes "1.2", and "v" becomes empty, which the manifest check refuses. The result is a
// view into the argument.
std::string_view release_version(std::string_view version) {
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return version;
}

std::string release_file_name(std::string_view version) {
  return "tessaloom-" + std::string(release_version(version)) + ".tar.gz";
}

std::string release_query_url(std::string_view endpoint, std::string_view current_version) {
  std::string url(endpoint);
  const std::pair<std::string_view, std::string> values[] = {
      {"target", http::percent_encode(kTarget)},
      {"arch", http::percent_encode(kArch)},
      {"current_version", http::percent_encode(current_version)},
  };
  // An endpoint ending in "/{{target}}/{{arch}}" ends in "/linux/x86_64" afterwards. Three
  // spellings are tried: plain braces and their escapes in uppercase or lowercase hex; an endpoint
  // without placeholders stays as it is.
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(url, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  return url;
}

Result<Release> parse_release_manifest(std::string_view body) {
  Result<Json> parsed = parse_json(body);
  if (!parsed.ok() || !parsed->is_object()) {
    return Error::coded("manifest_invalid", "the release manifest is not a JSON object");
  }
  Release release;
  std::optional<std::string> version = text_member(*parsed, "version");
  std::optional<std::string> url = text_member(*parsed, "url");
  std::optional<std::string> signature = text_member(*parsed, "signature");
  // The check looks at the version without its "v"s, but the release keeps it as sent: "v0.1.20"
  // is tested as "0.1.20" and stored with the "v". Code that builds names from it must call
  // release_version first.
  if (!version || !plain_version(release_version(*version))) {
    return Error::coded("manifest_invalid", "the manifest has no usable \"version\"");
  }
  if (!url || !is_https(*url)) {
    return Error::coded("manifest_invalid", "the manifest has no HTTPS download \"url\"");
  }
  if (!signature) return Error::coded("manifest_invalid", "the manifest has no \"signature\"");
  release.version = std::move(*version);
  release.download_url = std::move(*url);
  release.signature = std::move(*signature);
  // Optional members: one that is absent or not a string leaves the field unset and does not fail
  // the manifest.
  release.notes = text_member(*parsed, "notes");
  release.pub_date = text_member(*parsed, "pub_date");
  return release;
}

Status verify_release(std::string_view pubkey, const Release& release, std::string_view bytes,
                      bool require_signed_version) {
  TESS_ASSIGN_OR_RETURN(MinisignKey key, parse_minisign_key(pubkey));
  Result<std::vector<uint8_t>> decoded = crypto::base64_decode(release.signature);
  if (!decoded.ok()) {
    return Error::coded("signature_base64",
                        "the release signature is not Base64: " + decoded.error().message());
  }
  // A view into `decoded`, which has to stay alive until the signature is parsed.
  const std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  if (!is_valid_utf8(text)) {
    return Error::coded("signature_not_text", "the decoded release signature is not text");
  }
  TESS_ASSIGN_OR_RETURN(MinisignSignature signature, parse_minisign_signature(text));
  TESS_TRY(verify_minisign(key, signature, crypto::as_bytes(bytes)));
  if (!require_signed_version) return ok_status();
  // The comment is read only after verify_minisign has passed, because before that anyone could
  // have written it.
  std::optional<std::string_view> file = signed_file_name(signature.trusted_comment);
  if (!file) {
    return Error::coded("signature_version_missing",
                        "the signature's trusted comment names no release file");
  }
  // A genuine signature for another version's archive stops here. For version "v0.1.20" the
  // comment must name "tessaloom-0.1.20.tar.gz", byte for byte.
  if (*file != release_file_name(release.version)) {
    return Error::coded("signature_version_mismatch", "the signature is for " + std::string(*file) +
                                                          ", not for " +
                                                          release_file_name(release.version));
  }
  return ok_status();
}

Status UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  if (urls.empty()) return Error::coded("endpoints_invalid", "no release endpoint given");
  // The whole list is checked before it is stored, so a failed call leaves the earlier endpoints
  // in place.
  for (const std::string& url : urls) {
    if (!is_https(url)) {
      return Error::coded("endpoints_invalid", "the release endpoint must be an HTTPS URL");
    }
  }
  settings_.endpoints = std::move(urls);
  return ok_status();
}

Result<Updater> UpdaterBuilder::build() {
  // The list may have come with the settings and not through endpoints(), so it is tested here
  // too.
  if (settings_.endpoints.empty()) {
    return Error::coded("endpoints_invalid", "no release endpoint given");
  }
  http::ClientConfig config;
  config.default_headers = headers_;
  config.https_only = true;
  config.ca_file = settings_.ca_file ? settings_.ca_file : http::ca_file_from_environment();
  config.connect_timeout = settings_.connect_timeout;
  config.low_speed = settings_.low_speed;
  TESS_ASSIGN_OR_RETURN(http::Client client, http::build_client(std::move(config)));
  // Settings and headers are copied, so the builder keeps its own and can build again.
  return Updater(settings_, std::move(client));
}

Result<std::optional<Release>> Updater::check() const {
  // Holds the latest failure and is returned only when no endpoint settled the query.
  Error last = Error::coded("release_query_failed", "no endpoint answered");
  for (const std::string& endpoint : settings_.endpoints) {
    http::Request request;
    request.url = release_query_url(endpoint, settings_.current_version);
    request.headers.push_back({"Accept", "application/json"});
    Result<Manifest> response = fetch_manifest(client_, request);
    if (!response.ok()) {
      // An oversized manifest ends the query at once, whereas other failed requests move on to the
      // next endpoint.
      if (response.error().code() == "manifest_too_large") return std::move(response).error();
      last = std::move(response).error();
      continue;
    }
    if (response->status == 204) return std::optional<Release>();
    if (response->status != 200) {
      last = Error::coded("release_query_http",
                          "the release endpoint answered " + std::to_string(response->status));
      continue;
    }
    // A manifest that cannot be used is returned as an error too, without asking the remaining
    // endpoints.
    TESS_ASSIGN_OR_RETURN(Release release, parse_release_manifest(response->body));
    // Only equality is tested, not order: with 0.1.20 running, an offered 0.1.19 counts as a
    // release. Leading "v"s do not matter.
    if (release_version(release.version) == release_version(settings_.current_version)) {
      return std::optional<Release>();
    }
    return std::optional<Release>(std::move(release));
  }
  return last;
}

Result<std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk) const {
  // A key that cannot be used fails before anything is fetched.
  if (Result<MinisignKey> key = parse_minisign_key(settings_.pubkey); !key.ok()) {
    return std::move(key).error();
  }
  std::string bytes;
  std::optional<uint64_t> total;
  bool too_large = false;
  http::StreamHandlers handlers;
  // Any 2xx status is accepted here, unlike the manifest query, which reads a body only for 200.
  handlers.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) return false;
    total = content_length(head);
    if (total && *total > kMaxReleaseBytes) too_large = true;
    return !too_large;
  };
  handlers.on_data = [&](std::string_view chunk) {
    // The announced length may be absent or too small, so the bytes received are counted as well.
    if (bytes.size() + chunk.size() > kMaxReleaseBytes) {
      too_large = true;
      return false;
    }
    bytes.append(chunk);
    // The callback is optional and runs once the chunk is stored; a refused chunk is not reported.
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  http::Request request;
  request.url = release.download_url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  Result<http::StreamResult> result = client_.stream(request, handlers);
  if (!result.ok()) {
    // Every transport error gets this one code, so callers can tell it from a signature failure;
    // the cause survives in the message.
    return Error::coded("download_failed", result.error().message());
  }
  if (too_large) {
    return Error::coded("download_too_large", "the release is larger than the updater accepts");
  }
  if (result->head.status < 200 || result->head.status > 299) {
    return Error::coded("download_http",
                        "the download answered " + std::to_string(result->head.status));
  }
  // The bytes reach the caller only through this check; on a failure they are dropped.
  TESS_TRY(verify_release(settings_.pubkey, release, bytes, settings_.require_signed_version));
  return bytes;
}

Result<Installation> Updater::installation() const {
  return settings_.installation_dir ? installation_at(*settings_.installation_dir)
                                    : running_installation();
}

Status Updater::installable() const {
  // Only success or failure matters here; install() looks the installation up again for itself.
  TESS_TRY(installation());
  return ok_status();
}

// The signature is not checked here, so `bytes` must be what download() returned for this same
// release.
Status Updater::install(const Release& release, std::string_view bytes) const {
  TESS_ASSIGN_OR_RETURN(Installation installation, installation());
  TESS_ASSIGN_OR_RETURN(std::filesystem::path executable,
                        install_release(installation, release_version(release.version), bytes,
                                        settings_.unpack_budget));
  // Reached only when install_release succeeded, so a failed installation leaves the current
  // process running.
  if (settings_.restart) return settings_.restart(executable);
  return exec_with_same_arguments(executable);
}

}  // namespace tess::platform::updater
