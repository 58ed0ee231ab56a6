/*
 * Binds each command name to its body in the other areas' headers and publishes the result as one
 * read-only table ready for binary search. The lines are written by area in `kCommands`; `sorted`
 * returns a copy of them in lookup order, which becomes `kTable`, and `names_unique` then checks
 * that copy for repeated names. All of this happens while compiling, so the program starts with
 * the finished table and has nothing to set up or lock. At run time `command_table` hands out a
 * view of `kTable`, which the dispatcher searches by name and from which it takes the mode and the
 * glue.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>

#include "app/command.h"
#include "app/dispatcher.h"
#include "backup/audit_package.h"
#include "backup/audit_signature.h"
#include "backup/kb_export.h"
#include "backup/kb_import.h"
#include "conversations/session_commands.h"
#include "identity/account_commands.h"
#include "identity/device_id.h"
#include "identity/device_sign_in.h"
#include "identity/service_status.h"
#include "identity/session_exchange.h"
#include "identity/token_refresh.h"
#include "indexing/embed_commands.h"
#include "library/doc_commands.h"
#include "library/doc_removal.h"
#include "library/folder_watch.h"
#include "library/global_search.h"
#include "library/index_commands.h"
#include "library/index_control_commands.h"
#include "library/kb_commands.h"
#include "library/kb_delete.h"
#include "library/kb_mount.h"
#include "library/scan_commands.h"
#include "llm/catalog.h"
#include "llm/chat_stream.h"
#include "llm/model_fetch.h"
#include "llm/model_test_command.h"
#include "llm/payload_secret.h"
#include "llm/starter_questions.h"
#include "net/proxy_commands.h"
#include "platform/commands/system_commands.h"
#include "retrieval/evidence_commands.h"
#include "store/app_state.h"
#include "store/commands/app_info.h"
#include "store/commands/file_commands.h"
#include "store/commands/preferences_commands.h"
#include "store/commands/secret_commands.h"
#include "store/commands/settings_commands.h"
#include "telemetry/crash_report.h"
#include "telemetry/feedback.h"
#include "telemetry/feedback_sync.h"
#include "telemetry/trace_commands.h"
#include "telemetry/trace_upload.h"
#include "telemetry/update_commands.h"

namespace tess::app {

namespace {

// One line per command: mode, name, body, then the keys of the body's JSON arguments in
// the order of its parameters. Kept in groups by area; the order within does not matter.
constexpr auto kCommands = std::to_array<CommandEntry>({
    // Desktop and network.
    sync_command<"autostart_get", &platform::autostart_get>(),
    sync_command<"autostart_set", &platform::autostart_set, "enabled">(),
    sync_command<"data_dir_default", &platform::data_dir_default>(),
    sync_command<"open_in_explorer", &platform::open_in_explorer, "path">(),
    sync_command<"open_external_url", &platform::open_external_url, "url">(),
    sync_command<"proxy_status", &net::proxy_status, "userProxy">(),

    // Local store.
    sync_command<"export_available_dir", &store::export_available_dir>(),
    sync_command<"settings_get_all", &store::settings_get_all>(),
    sync_command<"settings_set", &store::settings_set, "key", "value">(),
    sync_command<"load_preferences", &store::load_preferences>(),
    sync_command<"save_preferences", &store::save_preferences, "preferences">(),
    sync_command<"secret_get", &store::secret_get, "name">(),
    sync_command<"secret_set", &store::secret_set, "name", "value">(),
    sync_command<"secret_delete", &store::secret_delete, "name">(),
    sync_command<"app_info", &store::app_info>(),
    sync_command<"metrics", &store::metrics>(),
    sync_command<"files_sizes", &store::files_sizes, "paths">(),
    sync_command<"file_read_text", &store::file_read_text, "path">(),
    sync_command<"save_file", &store::save_file, "path", "content">(),

    // Knowledge bases and documents.
    sync_command<"kb_list", &library::kb_list>(),
    sync_command<"kb_create", &library::kb_create, "name", "ignoreRules">(),
    sync_command<"kb_rename", &library::kb_rename, "id", "name">(),
    sync_command<"kb_delete", &library::kb_delete, "id", "deleteFiles">(),
    sync_command<"kb_set_ignore_rules", &library::kb_set_ignore_rules, "id", "rules">(),
    async_command<"kb_scan_preview", &library::kb_scan_preview, "id", "path">(),
    sync_command<"doc_list", &library::doc_list, "kbId", "includePages">(),
    sync_command<"doc_pages", &library::doc_pages, "docId">(),
    sync_command<"chunk_stats", &library::chunk_stats, "kbId">(),
    sync_command<"chunk_list", &library::chunk_list, "docId", "kbId", "limit", "offset">(),
    sync_command<"global_search", &library::global_search, "query">(),
    async_command<"kb_mount", &library::kb_mount, "id", "path", "watch">(),
    sync_command<"kb_set_watch", &library::kb_set_watch, "id", "watch">(),
    sync_command<"doc_delete", &library::doc_delete, "docIds">(),
    sync_command<"doc_stop_index", &library::doc_stop_index, "docIds">(),
    sync_command<"doc_cancel_index", &library::doc_cancel_index, "docIds">(),
    sync_command<"kb_clear_docs", &library::kb_clear_docs, "kbId">(),
    sync_command<"doc_clear_failed", &library::doc_clear_failed, "kbId">(),
    async_command<"doc_import", &library::doc_import, "kbId", "paths">(),
    async_command<"doc_retry", &library::doc_retry, "kbId", "docIds">(),
    async_command<"doc_reindex", &library::doc_reindex, "kbId", "docIds">(),
    sync_command<"index_status", &library::index_status>(),
    sync_command<"index_pause", &library::index_pause>(),
    sync_command<"index_resume", &library::index_resume>(),
    sync_command<"index_cancel", &library::index_cancel>(),
    sync_command<"index_set_rate_limit", &library::index_set_rate_limit, "delayMs">(),

    // Indexing and embeddings.
    sync_command<"embed_status", &indexing::embed_status>(),
    network_command<"probe_embed", &indexing::probe_embed, "provider", "url", "model", "apiKey",
                    "dim">(),

    // Retrieval and evidence.
    async_command<"evidence_search", &retrieval::evidence_search, "query", "kbId", "topK">(),

    // Model providers and chat.
    async_command<"chat_stream", &llm::chat_stream, "req">(),
    network_command<"starter_questions", &llm::starter_questions, "kbId", "model", "lang">(),
    network_command<"model_test", &llm::model_test, "model">(),
    network_command<"models_fetch", &llm::models_fetch, "model">(),
    network_command<"models_list", &llm::models_list>(),
    network_command<"pricing_get", &llm::pricing_get>(),
    sync_command<"payload_secret_status", &llm::payload_secret_status>(),

    // Conversations.
    sync_command<"session_list", &conversations::session_list>(),
    sync_command<"session_create", &conversations::session_create, "kbId", "title">(),
    sync_command<"session_update", &conversations::session_update, "id", "title", "kbId",
                 "archived">(),
    sync_command<"session_delete", &conversations::session_delete, "id">(),
    sync_command<"chat_cancel", &conversations::chat_cancel>(),

    // Identity and accounts.
    sync_command<"get_device_id", &identity::get_device_id>(),
    sync_command<"account_sign_out", &identity::account_sign_out>(),
    network_command<"client_config", &identity::client_config>(),
    network_command<"system_ping", &identity::system_ping>(),
    network_command<"probe_auth_page", &identity::probe_auth_page, "url">(),
    network_command<"auth_session_retry", &identity::auth_session_retry>(),
    network_command<"auth_device_start", &identity::auth_device_start, "inviteToken">(),
    network_command<"auth_device_poll", &identity::auth_device_poll>(),
    network_command<"auth_refresh", &identity::auth_refresh>(),
    network_command<"gateway_login", &identity::gateway_login, "email", "password">(),
    network_command<"gateway_register", &identity::gateway_register, "email", "password">(),
    network_command<"account_delete", &identity::account_delete, "password">(),
    network_command<"account_profile", &identity::account_profile>(),
    network_command<"account_resend_verification", &identity::account_resend_verification>(),
    network_command<"account_forgot_password", &identity::account_forgot_password, "email">(),
    network_command<"access_keys_list", &identity::access_keys_list>(),
    network_command<"access_key_rotate", &identity::access_key_rotate, "keyId">(),
    network_command<"access_key_revoke", &identity::access_key_revoke, "keyId">(),

    // Backup, export and audit.
    sync_command<"kb_export", &backup::kb_export, "id">(),
    sync_command<"kb_import", &backup::kb_import, "path">(),
    sync_command<"audit_sign_report", &backup::audit_sign_report, "body", "records", "fmt">(),
    sync_command<"audit_verify_report", &backup::audit_verify_report, "content">(),
    network_command<"audit_export_package", &backup::audit_export_package, "savePath", "from",
                    "to">(),

    // Telemetry and feedback.
    sync_command<"trace_list", &telemetry::trace_list, "limit">(),
    sync_command<"trace_get", &telemetry::trace_get, "traceId">(),
    sync_command<"trace_clear", &telemetry::trace_clear>(),
    network_command<"trace_upload", &telemetry::trace_upload, "traceId">(),
    network_command<"trace_batch_upload", &telemetry::trace_batch_upload>(),
    network_command<"trace_delete", &telemetry::trace_delete, "traceId">(),
    sync_command<"feedback_set", &telemetry::feedback_set, "payload">(),
    sync_command<"feedback_list", &telemetry::feedback_list>(),
    network_command<"feedback_sync", &telemetry::feedback_sync>(),
    network_command<"crash_report", &telemetry::crash_report, "message">(),
    network_command<"update_check", &telemetry::update_check>(),
    network_command<"update_run", &telemetry::update_run>(),
});

// Takes the array by value because `kCommands` is constant and cannot be reordered in place: the
// parameter is the working copy, and the return value is the ordered one. The array's length comes
// from `kCommands.size()`, so a new command needs only its own line above. Copying an entry copies
// a view of its name, not the characters.
constexpr auto sorted(std::array<CommandEntry, kCommands.size()> table) {
  // `std::sort` can run in a constant expression since C++20. It does not keep the order of equal
  // elements, so two entries with the same name would end up in an unspecified order;
  // `names_unique` turns that case into a build error.
  std::sort(table.begin(), table.end(), [](const CommandEntry& a, const CommandEntry& b) {
    // Must stay the same comparison that `find_command` gives to `std::lower_bound`; with another
    // order the binary search would miss names that are in the table. Length decides first:
    // `metrics` (7 characters) comes before `app_info` (8), although "a" sorts before "m". Only
    // equal lengths are compared bytewise, so `kb_list` (7) comes before `metrics`.
    return command_name_less(a.name, b.name);
  });
  return table;
}

// Being `constexpr`, the table is computed by the compiler and lives as long as the program. The
// span from `command_table` and the entry pointers that `find_command` takes from it therefore
// stay valid from one call to the next.
constexpr auto kTable = sorted(kCommands);

// Relies on `kTable` being sorted: equal names are then neighbours, so one pass over adjacent
// pairs finds every duplicate. On the unsorted `kCommands` the same loop would miss two equal
// names written in different groups.
constexpr bool names_unique() {
  // Starts at 1 because each step looks back at entry `i - 1`. Three entries give the pairs 0-1
  // and 1-2, and a table with a single entry has no pair and counts as unique.
  for (size_t i = 1; i < kTable.size(); ++i) {
    if (kTable[i - 1].name == kTable[i].name) return false;
  }
  return true;
}
// Stops the build when a name is used twice. Otherwise the lookup, which returns the first match
// it reaches, would run one of the two bodies and leave the other unreachable, with the sort
// deciding which.
static_assert(names_unique(), "a command name appears twice in the table");

}  // namespace

// Returns a view, not a copy: each call refers to the same entries, so an entry's address can
// serve as its identity, and callers cannot change the table through it.
std::span<const CommandEntry> command_table() { return kTable; }

}  // namespace tess::app
