/*
 * Turns records into compact JSON by sending keys and values to a JsonWriter in the order of the
 * statements, so that order is the key order of the output. Records nest through further
 * write_record calls: a session writes its messages, a message its evidence and trust, a trust
 * snapshot its signals and citation figures, with the header's templates handling lists and
 * optionals. The proxy status is the exception, being built as a Json value first. The string
 * functions at the end go through record_to_json, which supplies the buffer and picks the overload
 * from the argument type.
 */
#include "records/record_json.h"

#include "base/json.h"

namespace tess {
namespace {

// Lists of strings need their own helper: the list template in the header would call write_record
// on a string, and no overload takes one. An empty list gives [].
void write_texts(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& text : texts) w.str(text);
  w.end_array();
}

}  // namespace

void write_record(JsonWriter& w, const KbInfo& kb) {
  w.begin_object();
  w.key("id").str(kb.id);
  w.key("name").str(kb.name);
  w.key("note").str(kb.note);
  w.key("createdAt").str(kb.created_at);
  w.key("updatedAt").str(kb.updated_at);
  w.key("watching").boolean(kb.watching);
  w.key("mountedPath").opt_str(kb.mounted_path);
  w.key("ignoreRules").str(kb.ignore_rules);
  w.key("docCount").i64(kb.doc_count);
  w.key("chunkCount").i64(kb.chunk_count);
  w.end_object();
}

// The number goes out unsigned, so a page of 4294967295 keeps its value instead of turning
// negative.
void write_record(JsonWriter& w, const Page& page) {
  w.begin_object();
  w.key("page").u64(page.page);
  w.key("text").str(page.text);
  w.end_object();
}

void write_record(JsonWriter& w, const Doc& doc) {
  w.begin_object();
  w.key("id").str(doc.id);
  w.key("kbId").str(doc.kb_id);
  w.key("name").str(doc.name);
  w.key("type").str(doc.type);
  // Two forms of the size sit side by side: size is display text such as "1.5 KB", sizeBytes the
  // number, here 1536. Neither is computed from the other in this writer.
  w.key("size").str(doc.size);
  w.key("sizeBytes").i64(doc.size_bytes);
  w.key("status").str(doc.status);
  w.key("updatedAt").str(doc.updated_at);
  w.key("source").str(doc.source);
  // A progress that is not a number is written as null, since JSON has no form for it.
  w.key("progress").f64(doc.progress);
  w.key("error").opt_str(doc.error);
  w.key("path").str(doc.path);
  // A key without a chained value leaves its member open, so the nested write_record must follow
  // at once and write exactly one value. Another key in between would break the JSON.
  w.key("paragraphs");
  write_record(w, doc.paragraphs);
  w.end_object();
}

void write_record(JsonWriter& w, const Chunk& chunk) {
  w.begin_object();
  w.key("id").str(chunk.id);
  w.key("docId").str(chunk.doc_id);
  w.key("kbId").str(chunk.kb_id);
  w.key("page").u64(chunk.page);
  w.key("text").str(chunk.text);
  w.key("tokens").u64(chunk.tokens);
  w.key("createdAt").str(chunk.created_at);
  w.end_object();
}

// This text is also what the evidence_json column stores, and its reader demands all seven keys
// exactly once. Renaming, adding or dropping a key here therefore has to go together with the
// reader and with rows already stored.
void write_record(JsonWriter& w, const Evidence& evidence) {
  w.begin_object();
  w.key("chunkId").str(evidence.chunk_id);
  w.key("docId").str(evidence.doc_id);
  w.key("kbId").str(evidence.kb_id);
  w.key("docName").str(evidence.doc_name);
  w.key("page").u64(evidence.page);
  w.key("snippet").str(evidence.snippet);
  w.key("score").f64(evidence.score);
  w.end_object();
}

void write_record(JsonWriter& w, const ChatMessage& message) {
  w.begin_object();
  w.key("id").str(message.id);
  w.key("role").str(message.role);
  w.key("content").str(message.content);
  w.key("evidence");
  write_record(w, message.evidence);
  w.key("traceId").opt_str(message.trace_id);
  w.key("at").str(message.at);
  // Absent and zero stay distinct for the counters: no value gives null, while a measured 0 gives
  // 0.
  w.key("latencyMs").opt_i64(message.latency_ms);
  w.key("tokensIn").opt_i64(message.tokens_in);
  w.key("tokensOut").opt_i64(message.tokens_out);
  w.key("streaming").boolean(message.streaming);
  w.key("failed").boolean(message.failed);
  w.key("degradedReason").opt_str(message.degraded_reason);
  w.key("llmDiagnostics").opt_str(message.llm_diagnostics);
  // An absent snapshot reaches the optional template, which writes null, so the key is there for
  // user messages too.
  w.key("trust");
  write_record(w, message.trust);
  w.end_object();
}

void write_record(JsonWriter& w, const Session& session) {
  w.begin_object();
  w.key("id").str(session.id);
  w.key("title").str(session.title);
  w.key("kbId").str(session.kb_id);
  w.key("createdAt").str(session.created_at);
  w.key("archived").boolean(session.archived);
  w.key("messages");
  write_record(w, session.messages);
  w.end_object();
}

void write_record(JsonWriter& w, const Trace& trace) {
  w.begin_object();
  w.key("traceId").str(trace.trace_id);
  w.key("at").str(trace.at);
  w.key("sessionId").str(trace.session_id);
  w.key("kbId").str(trace.kb_id);
  w.key("model").str(trace.model);
  w.key("tokensIn").i64(trace.tokens_in);
  w.key("tokensOut").i64(trace.tokens_out);
  w.key("latencyMs").i64(trace.latency_ms);
  w.key("status").str(trace.status);
  w.key("chunkIds");
  write_texts(w, trace.chunk_ids);
  w.key("promptSummary").str(trace.prompt_summary);
  w.key("resultSummary").str(trace.result_summary);
  w.key("error").opt_str(trace.error);
  // Both JSON texts are written as strings, not as nested JSON. The request {"a":1} comes out as
  // "{\"a\":1}", and an empty response is still a valid "".
  w.key("requestJson").str(trace.request_json);
  w.key("responseJson").str(trace.response_json);
  w.key("uploaded").boolean(trace.uploaded);
  w.end_object();
}

void write_record(JsonWriter& w, const ExtCount& ext) {
  w.begin_object();
  w.key("ext").str(ext.ext);
  w.key("count").i64(ext.count);
  w.end_object();
}

void write_record(JsonWriter& w, const ImportResult& result) {
  w.begin_object();
  w.key("indexed").i64(result.indexed);
  w.key("failed").i64(result.failed);
  w.key("skipped").i64(result.skipped);
  w.key("chunks").i64(result.chunks);
  w.key("queued").i64(result.queued);
  w.key("errors");
  write_texts(w, result.errors);
  // The one key that may be missing: it appears last and only for a count other than 0, so an
  // import without full-disk failures ends after errors.
  if (result.disk_full != 0) w.key("diskFull").i64(result.disk_full);
  w.end_object();
}

void write_record(JsonWriter& w, const ChatStreamResult& result) {
  w.begin_object();
  w.key("message");
  // The message carries its own evidence, tokens and latency. The members below come from the
  // result's separate fields, and nothing here makes the two agree.
  write_record(w, result.message);
  w.key("evidence");
  write_record(w, result.evidence);
  w.key("traceId").str(result.trace_id);
  w.key("tokensIn").i64(result.tokens_in);
  w.key("tokensOut").i64(result.tokens_out);
  w.key("latencyMs").i64(result.latency_ms);
  w.key("offline").boolean(result.offline);
  w.key("degraded").boolean(result.degraded);
  w.key("stopped").boolean(result.stopped);
  w.key("degradedReason").opt_str(result.degraded_reason);
  w.end_object();
}

void write_record(JsonWriter& w, const ScanPreview& preview) {
  w.begin_object();
  w.key("root").str(preview.root);
  w.key("totalFiles").i64(preview.total_files);
  w.key("indexable").i64(preview.indexable);
  w.key("ignored").i64(preview.ignored);
  w.key("unsupported").i64(preview.unsupported);
  w.key("images").i64(preview.images);
  w.key("willIndex").i64(preview.will_index);
  w.key("ocrBlocked").i64(preview.ocr_blocked);
  w.key("ignoredSamples");
  write_texts(w, preview.ignored_samples);
  w.key("unsupportedExts");
  write_record(w, preview.unsupported_exts);
  w.end_object();
}

void write_record(JsonWriter& w, const TrustSignal& signal) {
  w.begin_object();
  w.key("id").str(signal.id);
  // An unavailable signal gives null, which keeps it apart from a signal that was measured as 0.
  w.key("value").opt_f64(signal.value);
  w.key("weight").f64(signal.weight);
  w.key("contribution").f64(signal.contribution);
  // The text goes in without quoting or escaping, so facts must already hold one complete JSON
  // value. An empty or broken text would spoil the whole surrounding answer, not just this signal.
  w.key("facts").raw(signal.facts);
  w.end_object();
}

void write_record(JsonWriter& w, const CitationStats& stats) {
  w.begin_object();
  w.key("markers").u64(stats.markers);
  w.key("valid").u64(stats.valid);
  w.key("invalid").u64(stats.invalid);
  w.key("coverage").f64(stats.coverage);
  w.end_object();
}

// Serves both answers and the trust_json column, so a change of keys also affects what
// trust_from_json has to read. A score that is not finite becomes null.
void write_record(JsonWriter& w, const TrustSnapshot& trust) {
  w.begin_object();
  w.key("score").f64(trust.score);
  w.key("band").str(trust.band);
  w.key("behavior").str(trust.behavior);
  w.key("signals");
  write_record(w, trust.signals);
  w.key("caps");
  write_texts(w, trust.caps);
  w.key("estimated").boolean(trust.estimated);
  w.key("model").str(trust.model);
  w.key("latencyMs").i64(trust.latency_ms);
  w.key("citations");
  write_record(w, trust.citations);
  w.key("version").u64(trust.version);
  w.end_object();
}

// Builds the object as a value, so the order of these assignments does not show: url is set second
// but comes out last. Absent texts are assigned an explicit null, which keeps all four keys
// present.
Json proxy_status_to_value(const ProxyStatus& status) {
  Json value = Json::object();
  value["enabled"] = status.enabled;
  value["url"] = status.url ? Json(*status.url) : Json();
  value["source"] = status.source;
  value["envVar"] = status.env_var ? Json(*status.env_var) : Json();
  return value;
}

void write_record(JsonWriter& w, const ProxyStatus& status) {
  w.json(proxy_status_to_value(status));
}

std::string import_result_to_json(const ImportResult& result) { return record_to_json(result); }

std::string kb_info_to_json(const KbInfo& kb) { return record_to_json(kb); }

std::string session_to_json(const Session& session) { return record_to_json(session); }

std::string serialize_chat_stream_result(const ChatStreamResult& result) {
  return record_to_json(result);
}

std::string serialize_scan_preview(const ScanPreview& preview) { return record_to_json(preview); }

std::string proxy_status_to_json(const ProxyStatus& status) { return record_to_json(status); }

std::string trust_to_json(const TrustSnapshot& trust) { return record_to_json(trust); }

// No evidence gives the text [], not null and not an empty string.
std::string evidence_list_to_json(const std::vector<Evidence>& evidence) {
  return record_to_json(evidence);
}

}  // namespace tess
