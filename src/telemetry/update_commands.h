// The update commands. update_check reads the latest release from the vendor service's
// client configuration and compares it with the running version; nothing is stored.
// update_run updates the application in place through the updater (platform/updater):
// release query, download with "update:progress" events, signature check, installation and
// restart into the new version. Only one update_run proceeds at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "platform/shell.h"
#include "store/app_state_fwd.h"
#include "wrap/http/http.h"

namespace tess::telemetry {

inline constexpr std::string_view kClientConfigPath = "/api/v1/system/client-config";
inline constexpr std::string_view kUpdateEndpointPath =
    "/api/v1/updates/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view kUpdateProgressEvent = "update:progress";
inline constexpr auto kUpdateCheckTimeout = std::chrono::seconds(10);

// {"current", "downloadUrl", "hasUpdate", "latest", "releaseNotes"}. Errors, in the order
// checked: "gateway_not_configured: Set the server URL in Settings first", the HTTP
// client's own text when no client can be built, "gateway_request_failed: <text>",
// "gateway_http_<status>".
Result<Json> update_check(store::AppState& state);
Result<Json> update_check_with(store::AppState& state, std::chrono::milliseconds timeout);

// The base (white space and trailing "/" removed) followed by the update path, for an
// "https://" base only; none for an empty, plain-HTTP or other base.
std::optional<std::string> update_endpoint_url(std::string_view base);

// Whether a failure of the updater's download step is one of its signature failures.
bool is_signature_failure(const Error& error);

// Whether the running installation is updated by someone else: a sandboxed package or an
// installation of the system's package manager.
bool has_package_identity();

// What tests replace; the defaults are the running installation's.
struct UpdateRunOptions {
  std::function<bool()> packaged;
  std::optional<std::string> pubkey;  // instead of the shell configuration's key
  std::optional<std::string> ca_file;
  std::optional<std::filesystem::path> installation_dir;
  // Instead of the shell's restart.
  std::function<Status(const std::filesystem::path& executable)> restart;
  // Instead of the updater's own limits on a connection, a stalled transfer and the bytes a
  // release may unpack to.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<http::LowSpeedLimit> low_speed;
  std::optional<uint64_t> unpack_budget;
};

// {"current", "hasUpdate"[, "latest", "notes"]}. Errors: "update_managed_by_store",
// "update_already_running: ...", "update_endpoint_unavailable: ...",
// "update_endpoint_invalid: ...", "update_builder_failed: ...", "update_check_failed: ...",
// "update_signature_failed: ...", "update_download_failed: ...", "update_install_failed: ...".
Result<Json> update_run(platform::Shell& shell, store::AppState& state);
Result<Json> update_run_with(platform::Shell& shell, store::AppState& state,
                             const UpdateRunOptions& options);

// Whether an update_run holds the busy flag now.
bool update_in_progress();

}  // namespace tess::telemetry
