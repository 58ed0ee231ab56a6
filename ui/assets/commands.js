// The backend's commands and events, and the shell operations the page uses: the only
// module that calls invoke() and listen(). One function per command, named like it, taking
// the argument object the command declares; each returns the command's promise (its result,
// or its error text on rejection).
import { invoke } from "./core.js";
import { open, save } from "./dialog.js";
import { listen } from "./event.js";

const call = (name) => (args = {}) => invoke(name, args);

// Local store.
export const autostart_get = call("autostart_get");
/** {enabled} */
export const autostart_set = call("autostart_set");
export const data_dir_default = call("data_dir_default");
export const export_available_dir = call("export_available_dir");
/** {path} */
export const open_in_explorer = call("open_in_explorer");
/** {url} */
export const open_external_url = call("open_external_url");
/** {userProxy} */
export const proxy_status = call("proxy_status");
export const settings_get_all = call("settings_get_all");
/** {key, value} */
export const settings_set = call("settings_set");
export const load_preferences = call("load_preferences");
/** {preferences} */
export const save_preferences = call("save_preferences");
/** {name} */
export const secret_get = call("secret_get");
/** {name, value} */
export const secret_set = call("secret_set");
/** {name} */
export const secret_delete = call("secret_delete");
export const app_info = call("app_info");
export const metrics = call("metrics");
/** {paths} */
export const files_sizes = call("files_sizes");
/** {path} */
export const file_read_text = call("file_read_text");
/** {path, content} */
export const save_file = call("save_file");

// Knowledge bases and documents.
export const kb_list = call("kb_list");
/** {name, ignoreRules} */
export const kb_create = call("kb_create");
/** {id, name} */
export const kb_rename = call("kb_rename");
/** {id, deleteFiles} */
export const kb_delete = call("kb_delete");
/** {id, rules} */
export const kb_set_ignore_rules = call("kb_set_ignore_rules");
/** {id, path} */
export const kb_scan_preview = call("kb_scan_preview");
/** {kbId, includePages} */
export const doc_list = call("doc_list");
/** {docId} */
export const doc_pages = call("doc_pages");
/** {kbId} */
export const chunk_stats = call("chunk_stats");
/** {docId, kbId, limit, offset} */
export const chunk_list = call("chunk_list");
/** {query} */
export const global_search = call("global_search");
/** {id, path, watch} */
export const kb_mount = call("kb_mount");
/** {id, watch} */
export const kb_set_watch = call("kb_set_watch");
/** {docIds} */
export const doc_delete = call("doc_delete");
/** {docIds} */
export const doc_stop_index = call("doc_stop_index");
/** {docIds} */
export const doc_cancel_index = call("doc_cancel_index");
/** {kbId} */
export const kb_clear_docs = call("kb_clear_docs");
/** {kbId} */
export const doc_clear_failed = call("doc_clear_failed");
/** {kbId, paths} */
export const doc_import = call("doc_import");
/** {kbId, docIds} */
export const doc_retry = call("doc_retry");
/** {kbId, docIds} */
export const doc_reindex = call("doc_reindex");
export const index_status = call("index_status");
export const index_pause = call("index_pause");
export const index_resume = call("index_resume");
export const index_cancel = call("index_cancel");
/** {delayMs} */
export const index_set_rate_limit = call("index_set_rate_limit");

// Indexing and embeddings.
export const embed_status = call("embed_status");
/** {provider, url, model, apiKey, dim} */
export const probe_embed = call("probe_embed");

// Retrieval and evidence.
/** {query, kbId, topK} */
export const evidence_search = call("evidence_search");

// Model providers and chat.
/** {req} */
export const chat_stream = call("chat_stream");
/** {kbId, model, lang} */
export const starter_questions = call("starter_questions");
/** {model} */
export const model_test = call("model_test");
/** {model} */
export const models_fetch = call("models_fetch");
export const models_list = call("models_list");
export const pricing_get = call("pricing_get");
/** {set, buildDefault}: whether a gateway payload secret is stored; never the secret. */
export const payload_secret_status = call("payload_secret_status");

// Conversations.
export const session_list = call("session_list");
/** {kbId, title} */
export const session_create = call("session_create");
/** {id, title, kbId, archived} */
export const session_update = call("session_update");
/** {id} */
export const session_delete = call("session_delete");
export const chat_cancel = call("chat_cancel");

// Identity and accounts.
export const get_device_id = call("get_device_id");
export const account_sign_out = call("account_sign_out");
export const client_config = call("client_config");
export const system_ping = call("system_ping");
/** {url} */
export const probe_auth_page = call("probe_auth_page");
export const auth_session_retry = call("auth_session_retry");
/** {inviteToken} */
export const auth_device_start = call("auth_device_start");
export const auth_device_poll = call("auth_device_poll");
export const auth_refresh = call("auth_refresh");
/** {email, password} */
export const gateway_login = call("gateway_login");
/** {email, password} */
export const gateway_register = call("gateway_register");
/** {password} */
export const account_delete = call("account_delete");
export const account_profile = call("account_profile");
export const account_resend_verification = call("account_resend_verification");
/** {email} */
export const account_forgot_password = call("account_forgot_password");
export const access_keys_list = call("access_keys_list");
/** {keyId} */
export const access_key_rotate = call("access_key_rotate");
/** {keyId} */
export const access_key_revoke = call("access_key_revoke");

// Backup, export and audit.
/** {id} */
export const kb_export = call("kb_export");
/** {path} */
export const kb_import = call("kb_import");
/** {body, records, fmt} */
export const audit_sign_report = call("audit_sign_report");
/** {content} */
export const audit_verify_report = call("audit_verify_report");
/** {savePath, from, to} */
export const audit_export_package = call("audit_export_package");

// Telemetry and feedback.
/** {limit} */
export const trace_list = call("trace_list");
/** {traceId} */
export const trace_get = call("trace_get");
export const trace_clear = call("trace_clear");
/** {traceId} */
export const trace_upload = call("trace_upload");
export const trace_batch_upload = call("trace_batch_upload");
/** {traceId} */
export const trace_delete = call("trace_delete");
/** {payload} */
export const feedback_set = call("feedback_set");
export const feedback_list = call("feedback_list");
export const feedback_sync = call("feedback_sync");
/** {message} */
export const crash_report = call("crash_report");

// Updates.
export const update_check = call("update_check");
export const update_run = call("update_run");

// Events of the backend and of the shell. Each resolves to a function that stops listening.
/** {kbId, docId, name, status, progress, runDone, runTotal, error, ...} per document step. */
export const on_index_progress = (handler) => listen("index:progress", ({ payload }) => handler(payload));
/** The ImportResult of a finished index run. */
export const on_index_done = (handler) => listen("index:done", ({ payload }) => handler(payload));
/** {sessionId, messageId, delta}: one piece of an answer being written. */
export const on_chat_delta = (handler) => listen("chat:delta", ({ payload }) => handler(payload));
/** {downloaded, total} per downloaded chunk of an update */
export const on_update_progress = (handler) =>
  listen("update:progress", ({ payload }) => handler(payload));
/** {paths}: files dropped onto the window. */
export const on_file_drop = (handler) => listen("window:file-drop", ({ payload }) => handler(payload));
export const on_integrity_failed = (handler) =>
  listen("db:integrity-failed", ({ payload }) => handler(payload));
/** {maximized, fullscreen}: the main window's state changed. */
export const on_window_state = (handler) => listen("window:state", ({ payload }) => handler(payload));

// Native dialogs: the chosen path, a list for `multiple`, or null when cancelled.
/** {title, directory, multiple, defaultPath, filters} */
export const dialog_open = (options = {}) => open(options);
/** {title, defaultPath, filters} */
export const dialog_save = (options = {}) => save(options);

// The page's own title bar on the current window; failures are not the user's concern.
const ignore = () => {};
export const window_minimize = () => invoke("window:minimize").catch(ignore);
export const window_toggle_maximize = () => invoke("window:toggle_maximize").catch(ignore);
export const window_internal_toggle_maximize = () =>
  invoke("window:internal_toggle_maximize").catch(ignore);
export const window_close = () => invoke("window:close").catch(ignore);
export const window_start_dragging = () => invoke("window:start_dragging").catch(ignore);
export const window_is_maximized = () => invoke("window:is_maximized").catch(() => false);

