/*
 * Carries out one in-place update from start to finish and reports each failure under the code of
 * the step that caused it. A run first rules out managed installations, then takes a process-wide
 * busy flag that is given back on every return path. It derives the endpoint from the stored
 * server URL, builds an updater, and asks it for a release. Only a newer release that this
 * installation can take is downloaded and installed. Progress goes to the shell as events during
 * the download, and the outcome comes back as JSON.
 */
#include <atomic>

#include "base/json.h"
#include "base/unicode_space.h"
#include "config/shell_config.h"
#include "net/clients.h"
#include "platform/os/autostart.h"
#include "platform/updater/installation.h"
#include "platform/updater/updater.h"
#include "store/app_state.h"
#include "telemetry/update_commands.h"
#include "telemetry/update_version.h"
#include "wrap/http/http.h"

namespace tess::telemetry {
namespace {

namespace updater = platform::updater;

// Process-wide by nature: it guards the one installation, whichever state asks.
std::atomic<bool>& busy_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Holds the busy flag from a won exchange until the run ends, however it ends.
class BusyGuard {
 public:
  // The exchange returns the earlier value, so of several simultaneous callers exactly one sees
  // false and wins. A loser has only written true over true and must not clear the flag, so it
  // gets no guard.
  static std::optional<BusyGuard> acquire() {
    if (busy_flag().exchange(true, std::memory_order_seq_cst)) return std::nullopt;
    return BusyGuard();
  }
  // The moved-from guard gives up its hold. Otherwise the temporary moved into the optional by
  // acquire would clear the flag as it is destroyed, before the run has begun.
  BusyGuard(BusyGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard() {
    if (held_) busy_flag().store(false, std::memory_order_seq_cst);
  }

 private:
  BusyGuard() = default;
  bool held_ = true;
};

// A download error whose code is not listed here is reported as a plain download failure.
constexpr std::string_view kSignatureCodes[] = {
    "key_invalid",       "signature_base64",           "signature_not_text",
    "signature_invalid", "signature_version_mismatch", "signature_version_missing",
};

// "latest" and "notes" appear whenever the server named a release, even one that is not newer;
// without a release they are left out.
Json run_result(const std::string& current, bool has_update,
                const std::optional<updater::Release>& release) {
  Json out = Json::object();
  out["current"] = current;
  out["hasUpdate"] = has_update;
  if (release) {
    out["latest"] = release->version;
    out["notes"] = release->notes.value_or("");
  }
  return out;
}

void emit_progress(platform::Shell& shell, uint64_t downloaded, std::optional<uint64_t> total) {
  OrderedJson payload = OrderedJson::object();
  payload["downloaded"] = downloaded;
  // An unknown size is sent as null, so the member is present in each event.
  payload["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
  (void)shell.emit_event(kUpdateProgressEvent, payload);
}

}  // namespace

std::optional<std::string> update_endpoint_url(std::string_view base) {
  base = trim_white_space(base);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.size() <= 7 || base.substr(0, 8) != "https://") return std::nullopt;
  return std::string(base) + std::string(kUpdateEndpointPath);
}

bool is_signature_failure(const Error& error) {
  for (std::string_view code : kSignatureCodes) {
    if (error.code() == code) return true;
  }
  return false;
}

// If the path of the executable cannot be found, the installation counts as not managed and the
// update may go on.
bool has_package_identity() {
  if (platform::is_packaged()) return true;
  Result<std::filesystem::path> exe = platform::current_executable();
  return exe.ok() && platform::installed_by_package_manager(*exe);
}

// Only a snapshot: a run may start or end right after the load, so it cannot replace acquire.
bool update_in_progress() { return busy_flag().load(); }

Result<Json> update_run(platform::Shell& shell, store::AppState& state) {
  return update_run_with(shell, state, {});
}

Result<Json> update_run_with(platform::Shell& shell, store::AppState& state,
                             const UpdateRunOptions& options) {
  if (options.packaged ? options.packaged() : has_package_identity()) {
    return Error::text("update_managed_by_store");
  }
  // Kept in a local variable to the end of the function, so each return below releases the flag.
  std::optional<BusyGuard> busy = BusyGuard::acquire();
  if (!busy) return Error::coded("update_already_running", "An update is already in progress");

  std::optional<std::string> endpoint = update_endpoint_url(store::gateway_base_url(state));
  if (!endpoint) {
    return Error::coded("update_endpoint_unavailable",
                        "Update manifests require an HTTPS server URL");
  }
  Result<std::string> parsed = http::parse_url(*endpoint);
  if (!parsed.ok()) return Error::coded("update_endpoint_invalid", parsed.error().message());

  const config::UpdaterConfig configured = config::shell_config().updater;
  const std::string current = current_version_text();
  updater::UpdaterSettings settings;
  settings.endpoints = configured.endpoints;
  settings.pubkey = options.pubkey.value_or(configured.pubkey);
  settings.current_version = current;
  settings.ca_file = options.ca_file;
  settings.installation_dir = options.installation_dir;
  // The lambda refers to the caller's shell, which must outlive the updater; both are used only
  // within this call.
  settings.restart =
      options.restart ? options.restart : [&shell](const std::filesystem::path& executable) {
        return shell.restart(executable);
      };
  if (options.connect_timeout) settings.connect_timeout = *options.connect_timeout;
  if (options.low_speed) settings.low_speed = *options.low_speed;
  if (options.unpack_budget) settings.unpack_budget = *options.unpack_budget;
  updater::UpdaterBuilder builder(std::move(settings));
  if (Status replaced = builder.endpoints({*parsed}); !replaced.ok()) {
    return Error::coded("update_builder_failed", replaced.error().message());
  }
  for (http::Header& header : net::product_headers()) builder.header(std::move(header));
  Result<updater::Updater> built = builder.build();
  if (!built.ok()) return Error::coded("update_builder_failed", built.error().message());

  Result<std::optional<updater::Release>> checked = built->check();
  if (!checked.ok()) return Error::coded("update_check_failed", checked.error().message());
  const std::optional<updater::Release>& release = *checked;
  if (!release) return run_result(current, false, std::nullopt);
  // The version is compared here as well, so an equal or older release from the server ends as "no
  // update" before anything is fetched.
  if (!version_is_newer(release->version, current)) return run_result(current, false, release);
  // A tree that cannot take the release in place fails as its installation would, before
  // the whole release has been fetched for nothing.
  if (Status installable = built->installable(); !installable.ok()) {
    return Error::coded("update_install_failed", installable.error().message());
  }

  uint64_t downloaded = 0;
  Result<std::string> bytes =
      built->download(*release, [&](size_t chunk, std::optional<uint64_t> total) {
        // The callback gets the size of each piece, while the event carries the running sum:
        // pieces of 100 and 50 bytes are reported as 100 and then 150.
        downloaded += chunk;
        emit_progress(shell, downloaded, total);
      });
  // Signature failures also come out of the download step and are told apart by their code alone,
  // so bytes that fail the check never reach install.
  if (!bytes.ok()) {
    const Error& error = bytes.error();
    return Error::coded(
        is_signature_failure(error) ? "update_signature_failed" : "update_download_failed",
        error.message());
  }
  // A closing event with both figures equal lets the progress end at its full size even if the
  // total was unknown during the transfer.
  emit_progress(shell, bytes->size(), bytes->size());

  if (Status installed = built->install(*release, *bytes); !installed.ok()) {
    return Error::coded("update_install_failed", installed.error().message());
  }
  return run_result(current, true, release);
}

}  // namespace tess::telemetry
