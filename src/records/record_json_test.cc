/*
 * Pins the exact text the record writers produce, byte for byte, including key order, escapes and
 * number forms. Sample builders and expected texts come in pairs near the top, and the larger ones
 * are put together from the smaller: the full message embeds the evidence and trust samples, and
 * the session and stream tests embed messages. A change to a sample must therefore be made in its
 * text as well, and shows up in several tests at once. The readers are not exercised here.
 */
#include "records/record_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace tess {
namespace {

// Gathers the hard cases for strings: quotes in the name, then a newline, a control character and
// Chinese text in the snippet. The space after \x01 matters, because a hex escape takes in all hex
// digits that follow it.
Evidence sample_evidence() {
  return Evidence{"doc_1_c0003",          "doc_1", "kb_1", "Guide \"v2\".md", 3,
                  "line\nnext \x01 中文", 0.5};
}

constexpr const char* kEvidenceJson =
    R"({"chunkId":"doc_1_c0003","docId":"doc_1","kbId":"kb_1","docName":"Guide \"v2\".md",)"
    R"("page":3,"snippet":"line\nnext \u0001 中文","score":0.5})";

TrustSnapshot sample_trust() {
  TrustSnapshot t;
  t.score = 0.812;
  t.band = "supported";
  t.behavior = "answer";
  // Contribution is weight times value in these samples: 1.0 * 0.24 = 0.24 here and 0.75 * 0.3 =
  // 0.225 below. The facts are written with ascending keys because the writer copies them
  // unchanged and would not sort them.
  const TrustSignal citation{"citation", 1.0, 0.24, 0.24,
                             R"({"cited":2,"evidence":3,"invalid":0,"markers":2})"};
  const TrustSignal retrieval{"retrieval", 0.75, 0.3, 0.225,
                              R"({"mode":"hybrid","topCosine":0.5,"topKeyword":null})"};
  // The unavailable signal: no value, and a contribution of 0 that is still written, as 0.0.
  const TrustSignal history{"history", std::nullopt, 0.14, 0,
                            R"({"available":false,"helpful":0,"total":0})"};
  t.signals = {citation, retrieval, history};
  t.caps = {"no_citations"};
  t.estimated = false;
  t.model = "gpt-x";
  // A negative latency shows that the number is written signed and not clamped.
  t.latency_ms = -12;
  // A fraction without an exact decimal form: 100 / 150 must come out as 0.6666666666666666.
  t.citations = CitationStats{2, 2, 0, 100.0 / 150.0};
  t.version = 4;
  return t;
}

// Doubles keep a decimal part even when whole (1.0, 0.0), while integers such as latencyMs and
// version have none. Facts appear as nested objects, not as quoted strings.
constexpr const char* kTrustJson =
    R"({"score":0.812,"band":"supported","behavior":"answer","signals":[)"
    R"({"id":"citation","value":1.0,"weight":0.24,"contribution":0.24,)"
    R"("facts":{"cited":2,"evidence":3,"invalid":0,"markers":2}},)"
    R"({"id":"retrieval","value":0.75,"weight":0.3,"contribution":0.225,)"
    R"("facts":{"mode":"hybrid","topCosine":0.5,"topKeyword":null}},)"
    R"({"id":"history","value":null,"weight":0.14,"contribution":0.0,)"
    R"("facts":{"available":false,"helpful":0,"total":0}}],)"
    R"("caps":["no_citations"],"estimated":false,"model":"gpt-x","latencyMs":-12,)"
    R"("citations":{"markers":2,"valid":2,"invalid":0,"coverage":0.6666666666666666},)"
    R"("version":4})";

// Sets only the four texts a plain message needs; the other fields keep their defaults, which
// shows how absent values are written.
ChatMessage bare_message() {
  ChatMessage m;
  m.id = "m_1";
  m.role = "user";
  m.content = "hi";
  m.at = "2024-05-01T10:00:00.000+08:00";
  return m;
}

constexpr const char* kBareMessageJson =
    R"({"id":"m_1","role":"user","content":"hi","evidence":[],"traceId":null,)"
    R"("at":"2024-05-01T10:00:00.000+08:00","latencyMs":null,"tokensIn":null,"tokensOut":null,)"
    R"("streaming":false,"failed":false,"degradedReason":null,"llmDiagnostics":null,)"
    R"("trust":null})";

ChatMessage full_message() {
  ChatMessage m;
  m.id = "m_2";
  m.role = "assistant";
  m.content = "See [1].";
  m.evidence = {sample_evidence()};
  m.trace_id = "tr_abc";
  m.at = "t";
  m.latency_ms = 1500;
  m.tokens_in = 10;
  // Zero on purpose beside the null of the bare message: a present 0 must be written as 0.
  m.tokens_out = 0;
  m.streaming = true;
  m.failed = true;
  m.degraded_reason = "offline";
  m.llm_diagnostics = "api=openai";
  m.trust = sample_trust();
  return m;
}

// Joins the evidence and trust texts into the message, so a change to either sample text carries
// over to this one.
std::string full_message_json() {
  return std::string(R"({"id":"m_2","role":"assistant","content":"See [1].","evidence":[)") +
         kEvidenceJson +
         R"(],"traceId":"tr_abc","at":"t","latencyMs":1500,"tokensIn":10,"tokensOut":0,)"
         R"("streaming":true,"failed":true,"degradedReason":"offline",)"
         R"("llmDiagnostics":"api=openai","trust":)" +
         kTrustJson + "}";
}

TEST(RecordJson, KbInfo) {
  // The samples here are filled by position, so a field inserted in the middle of a record would
  // shift the values after it.
  KbInfo kb{"kb_0f", "Notes", "", "c", "u", false, std::nullopt, "node_modules\n*.tmp", 2, 40};
  EXPECT_EQ(kb_info_to_json(kb),
            R"({"id":"kb_0f","name":"Notes","note":"","createdAt":"c","updatedAt":"u",)"
            R"("watching":false,"mountedPath":null,"ignoreRules":"node_modules\n*.tmp",)"
            R"("docCount":2,"chunkCount":40})");
  kb.watching = true;
  // In memory the path has one backslash; the raw text below shows two because JSON escapes it.
  kb.mounted_path = "C:\\docs";
  kb.doc_count = -1;
  EXPECT_EQ(record_to_json(std::vector<KbInfo>{kb}),
            R"([{"id":"kb_0f","name":"Notes","note":"","createdAt":"c","updatedAt":"u",)"
            R"("watching":true,"mountedPath":"C:\\docs","ignoreRules":"node_modules\n*.tmp",)"
            R"("docCount":-1,"chunkCount":40}])");
}

TEST(RecordJson, DocWithAndWithoutPages) {
  // The size text and the bytes agree: 1536 / 1024 = 1.5. With no pages, paragraphs must be []
  // rather than null.
  Doc doc{"doc_1", "kb_1",   "a.pdf", "PDF",        "1.5 KB",   1536, "indexed",
          "u",     "upload", 100.0,   std::nullopt, "/x/a.pdf", {}};
  EXPECT_EQ(record_to_json(doc),
            R"({"id":"doc_1","kbId":"kb_1","name":"a.pdf","type":"PDF","size":"1.5 KB",)"
            R"("sizeBytes":1536,"status":"indexed","updatedAt":"u","source":"upload",)"
            R"("progress":100.0,"error":null,"path":"/x/a.pdf","paragraphs":[]})");
  doc.progress = 0.25;
  doc.error = "parse_failed: bad";
  // 4294967295 is the largest 32-bit unsigned value, so a signed conversion on the way out would
  // show. The tab must come out as \t.
  doc.paragraphs = {{1, "one"}, {4294967295u, "\t"}};
  EXPECT_EQ(record_to_json(doc),
            R"({"id":"doc_1","kbId":"kb_1","name":"a.pdf","type":"PDF","size":"1.5 KB",)"
            R"("sizeBytes":1536,"status":"indexed","updatedAt":"u","source":"upload",)"
            R"("progress":0.25,"error":"parse_failed: bad","path":"/x/a.pdf",)"
            R"("paragraphs":[{"page":1,"text":"one"},{"page":4294967295,"text":"\t"}]})");
  // JSON has no NaN, so null takes its place and the document stays parseable.
  doc.progress = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(record_to_json(doc).find(R"("progress":null,)"), std::string::npos);
}

TEST(RecordJson, PageAndChunk) {
  EXPECT_EQ(record_to_json(std::vector<Page>{{2, "é"}}), R"([{"page":2,"text":"é"}])");
  Chunk chunk{"doc_1_c0000", "doc_1", "kb_1", 3, "x\"y", 17, "c"};
  EXPECT_EQ(record_to_json(chunk),
            R"({"id":"doc_1_c0000","docId":"doc_1","kbId":"kb_1","page":3,"text":"x\"y",)"
            R"("tokens":17,"createdAt":"c"})");
}

TEST(RecordJson, EvidenceListAndColumnText) {
  EXPECT_EQ(record_to_json(sample_evidence()), kEvidenceJson);
  // The empty list must still be a JSON array, as this text goes into a column.
  EXPECT_EQ(evidence_list_to_json({}), "[]");
  Evidence second = sample_evidence();
  second.score = 0.99;
  // Page 0 is written as a plain number; the writer does not treat it as missing.
  second.page = 0;
  EXPECT_EQ(evidence_list_to_json({sample_evidence(), second}),
            std::string("[") + kEvidenceJson + "," +
                R"({"chunkId":"doc_1_c0003","docId":"doc_1","kbId":"kb_1",)"
                R"("docName":"Guide \"v2\".md","page":0,"snippet":"line\nnext \u0001 中文",)"
                R"("score":0.99}])");
}

TEST(RecordJson, ChatMessageWritesAllFourteenKeys) {
  EXPECT_EQ(record_to_json(bare_message()), kBareMessageJson);
  EXPECT_EQ(record_to_json(full_message()), full_message_json());
}

TEST(RecordJson, Session) {
  Session s{"ses_1", "What is…", "kb_1", "c", false, {}};
  EXPECT_EQ(session_to_json(s), R"({"id":"ses_1","title":"What is…","kbId":"kb_1","createdAt":"c",)"
                                R"("archived":false,"messages":[]})");
  s.archived = true;
  // Two different messages check the comma between list items and that order is kept.
  s.messages = {bare_message(), full_message()};
  EXPECT_EQ(session_to_json(s),
            std::string(R"({"id":"ses_1","title":"What is…","kbId":"kb_1","createdAt":"c",)") +
                R"("archived":true,"messages":[)" + kBareMessageJson + "," + full_message_json() +
                "]}");
}

TEST(RecordJson, TraceAndOptionalTrace) {
  Trace t;
  t.trace_id = "tr_1";
  t.at = "a";
  t.session_id = "ses_1";
  t.kb_id = "kb_1";
  t.model = "m";
  t.tokens_in = 1;
  t.tokens_out = 2;
  t.latency_ms = 3;
  t.status = "ok";
  t.chunk_ids = {"c1", "c2"};
  t.prompt_summary = "p";
  t.result_summary = "r";
  t.request_json = R"({"a":1})";
  t.response_json = "";
  t.uploaded = true;
  const std::string want =
      R"({"traceId":"tr_1","at":"a","sessionId":"ses_1","kbId":"kb_1","model":"m",)"
      R"("tokensIn":1,"tokensOut":2,"latencyMs":3,"status":"ok","chunkIds":["c1","c2"],)"
      R"("promptSummary":"p","resultSummary":"r","error":null,"requestJson":"{\"a\":1}",)"
      R"("responseJson":"","uploaded":true})";
  EXPECT_EQ(record_to_json(t), want);
  // A present optional must add nothing around the record, and an absent one gives the bare word
  // null.
  EXPECT_EQ(record_to_json(std::optional<Trace>(t)), want);
  EXPECT_EQ(record_to_json(std::optional<Trace>()), "null");
  t.error = "gateway_http_502: bad";
  t.chunk_ids.clear();
  // Searching with the trailing comma pins the whole member, so null or a missing list would not
  // match.
  EXPECT_NE(record_to_json(t).find(R"("chunkIds":[],)"), std::string::npos);
  EXPECT_NE(record_to_json(t).find(R"("error":"gateway_http_502: bad",)"), std::string::npos);
}

TEST(RecordJson, ImportResult) {
  // Six values leave disk_full at its default of 0, so the expected text ends after errors with no
  // diskFull key.
  ImportResult r{3, 1, 0, 42, 0, {"a.pdf: parse_failed", "index_busy: wait"}};
  EXPECT_EQ(import_result_to_json(r),
            R"({"indexed":3,"failed":1,"skipped":0,"chunks":42,"queued":0,)"
            R"("errors":["a.pdf: parse_failed","index_busy: wait"]})");
  EXPECT_EQ(import_result_to_json(ImportResult{}),
            R"({"indexed":0,"failed":0,"skipped":0,"chunks":0,"queued":0,"errors":[]})");
  // Documents failed for a full disk are told after the other members, only when there are.
  ImportResult full{2, 1, 0, 2, 0, {"c.txt: database or disk is full"}, 1};
  EXPECT_EQ(import_result_to_json(full),
            R"({"indexed":2,"failed":1,"skipped":0,"chunks":2,"queued":0,)"
            R"("errors":["c.txt: database or disk is full"],"diskFull":1})");
}

TEST(RecordJson, ChatStreamResult) {
  ChatStreamResult r;
  r.message = bare_message();
  r.evidence = {sample_evidence()};
  r.trace_id = "tr_9";
  r.tokens_in = 5;
  r.tokens_out = 6;
  r.latency_ms = 7;
  // Offline and degraded are set while the reason is absent: the flags and the reason are written
  // independently.
  r.offline = true;
  r.degraded = true;
  r.stopped = false;
  EXPECT_EQ(serialize_chat_stream_result(r),
            std::string(R"({"message":)") + kBareMessageJson + R"(,"evidence":[)" + kEvidenceJson +
                R"(],"traceId":"tr_9","tokensIn":5,"tokensOut":6,"latencyMs":7,)"
                R"("offline":true,"degraded":true,"stopped":false,"degradedReason":null})");
  r.degraded_reason = "no_api_key";
  // The closing brace in the searched text also proves that degradedReason is the last key.
  EXPECT_NE(serialize_chat_stream_result(r).find(R"("degradedReason":"no_api_key"})"),
            std::string::npos);
}

TEST(RecordJson, ScanPreview) {
  // The sample counts add up, 6 + 2 + 2 = 10 files and 5 + 1 = 6 indexable, but the writer only
  // copies them. An empty extension is listed like the others.
  ScanPreview p{"/r", 10, 6, 2, 2, 1, 5, 1, {"node_modules", ".git"}, {{"exe", 2}, {"", 1}}};
  EXPECT_EQ(serialize_scan_preview(p),
            R"({"root":"/r","totalFiles":10,"indexable":6,"ignored":2,"unsupported":2,)"
            R"("images":1,"willIndex":5,"ocrBlocked":1,"ignoredSamples":["node_modules",".git"],)"
            R"("unsupportedExts":[{"ext":"exe","count":2},{"ext":"","count":1}]})");
  EXPECT_EQ(serialize_scan_preview(ScanPreview{}),
            R"({"root":"","totalFiles":0,"indexable":0,"ignored":0,"unsupported":0,"images":0,)"
            R"("willIndex":0,"ocrBlocked":0,"ignoredSamples":[],"unsupportedExts":[]})");
}

TEST(RecordJson, ProxyStatusKeysAscend) {
  // The initializer follows the struct's order, with url second, while the text has url last. In
  // ascending order enabled precedes envVar because a sorts before v.
  ProxyStatus s{true, "http://***@proxy:8080", "env", "HTTPS_PROXY"};
  EXPECT_EQ(proxy_status_to_json(s), R"({"enabled":true,"envVar":"HTTPS_PROXY","source":"env",)"
                                     R"("url":"http://***@proxy:8080"})");
  EXPECT_EQ(proxy_status_to_json(ProxyStatus{false, std::nullopt, "none", std::nullopt}),
            R"({"enabled":false,"envVar":null,"source":"none","url":null})");
}

TEST(RecordJson, TrustSnapshot) {
  EXPECT_EQ(trust_to_json(sample_trust()), kTrustJson);
  TrustSnapshot estimate;
  // Infinity has no JSON form either, so the score becomes null. The rest shows the defaults,
  // among them version 4.
  estimate.score = std::numeric_limits<double>::infinity();
  estimate.estimated = true;
  EXPECT_EQ(trust_to_json(estimate),
            R"({"score":null,"band":"","behavior":"","signals":[],"caps":[],"estimated":true,)"
            R"("model":"","latencyMs":0,)"
            R"("citations":{"markers":0,"valid":0,"invalid":0,"coverage":0.0},"version":4})");
}

}  // namespace
}  // namespace tess
