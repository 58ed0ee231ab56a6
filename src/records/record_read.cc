/*
 * Turns JSON into typed records, either from text or from an already parsed Json value. Each
 * record pairs a key table with a read_field overload, and the two share one numbering:
 * read_record finds the index of a value, from its key or its array position, and read_field reads
 * that value straight into the struct. read_struct ties the pair together, read_struct_seq repeats
 * it for lists, and a nested record calls read_struct again on the same reader. An error ends the
 * read and travels back in the Result, so the caller gets an error and not a half-filled record.
 */
#include <array>
#include <span>
#include <utility>

#include "base/json.h"
#include "base/json_writer.h"
#include "records/record_json.h"

namespace tess {
namespace {

// The order here is a contract twice over: it gives the index that read_field switches on, and it
// is the element order when a record arrives as an array. In ["c1","d1","k1","a.md",3,"s",0.5] the
// 3 sits at index 4 and so becomes the page.
constexpr std::array<RecordField, 7> kEvidenceFields = {{
    {"chunkId"},
    {"docId"},
    {"kbId"},
    {"docName"},
    {"page"},
    {"snippet"},
    {"score"},
}};

// Keys marked false, false may be missing from an object and may also be cut off the end of an
// array. The last required key is timeout at index 8, so an array of 9 elements reads and one of 8
// does not. An absent key leaves its member at the default, but a null is still an error, since
// the readers below expect a string or an integer.
constexpr std::array<RecordField, 11> kModelCfgFields = {{
    {"provider"},
    {"mode", false, false},
    {"apiKey"},
    {"endpoint"},
    {"model"},
    {"temperature"},
    {"topP"},
    {"maxTokens"},
    {"timeout"},
    {"firstTokenTimeout", false, false},
    {"proxy", false, false},
}};

constexpr std::array<RecordField, 5> kChatRequestFields = {{
    {"sessionId"},
    {"query"},
    {"kbId"},
    {"model"},
    {"topK"},
}};

// An absent value is written as null, and an array must still carry its place.
constexpr std::array<RecordField, 5> kTrustSignalFields = {{
    {"id"},
    {"value", false, true},
    {"weight"},
    {"contribution"},
    {"facts"},
}};

constexpr std::array<RecordField, 4> kCitationFields = {{
    {"markers"},
    {"valid"},
    {"invalid"},
    {"coverage"},
}};

constexpr std::array<RecordField, 10> kTrustFields = {{
    {"score"},
    {"band"},
    {"behavior"},
    {"signals"},
    {"caps"},
    {"estimated"},
    {"model"},
    {"latencyMs"},
    {"citations"},
    {"version"},
}};

// Other keys of an embeddings reply, such as index or object, match nothing here and are skipped.
constexpr std::array<RecordField, 1> kEmbedItemFields = {{{"embedding"}}};
constexpr std::array<RecordField, 1> kEmbedRespFields = {{{"data"}}};

// Moves a read value into its member, or passes the error on and leaves the member as it was.
template <typename T>
Status assign(T& field, Result<T> value) {
  if (!value.ok()) return std::move(value).error();
  field = std::move(value).value();
  return ok_status();
}

// One field reader per record, selected by the field's position in its key table.
Status read_field(Evidence& e, size_t i, JsonReader& r) {
  switch (i) {
    case 0:
      return assign(e.chunk_id, r.read_string());
    case 1:
      return assign(e.doc_id, r.read_string());
    case 2:
      return assign(e.kb_id, r.read_string());
    case 3:
      return assign(e.doc_name, r.read_string());
    case 4:
      return assign(e.page, r.read_u32());
    case 5:
      return assign(e.snippet, r.read_string());
    // The default branch serves the last index of the table, here 6. A key added to the end of the
    // table needs the old last field moved to its own case first, or both keys would land in the
    // same member.
    default:
      return assign(e.score, r.read_f64());
  }
}

Status read_field(ModelCfg& cfg, size_t i, JsonReader& r) {
  switch (i) {
    case 0:
      return assign(cfg.provider, r.read_string());
    case 1:
      return assign(cfg.mode, r.read_string());
    case 2:
      return assign(cfg.api_key, r.read_string());
    case 3:
      return assign(cfg.endpoint, r.read_string());
    case 4:
      return assign(cfg.model, r.read_string());
    case 5:
      return assign(cfg.temperature, r.read_f64());
    case 6:
      return assign(cfg.top_p, r.read_f64());
    case 7:
      return assign(cfg.max_tokens, r.read_i64());
    case 8:
      return assign(cfg.timeout, r.read_i64());
    case 9:
      return assign(cfg.first_token_timeout, r.read_i64());
    default:
      return assign(cfg.proxy, r.read_string());
  }
}

Status read_field(TrustSignal& signal, size_t i, JsonReader& r) {
  switch (i) {
    case 0:
      return assign(signal.id, r.read_string());
    case 1: {
      // Null has to be consumed even though nothing is stored, so that the reader stands at the
      // next member. The optional stays empty, which is the same result as leaving the key out.
      if (r.peek() == JsonKind::kNull) {
        r.skip_value();
        return ok_status();
      }
      TESS_ASSIGN_OR_RETURN(signal.value, r.read_f64());
      return ok_status();
    }
    case 2:
      return assign(signal.weight, r.read_f64());
    case 3:
      return assign(signal.contribution, r.read_f64());
    default:
      // Facts have no fixed shape: any kind of JSON value is accepted, a plain string included,
      // and is kept as JSON text.
      signal.facts = json_text(r.read_any());
      return ok_status();
  }
}

Status read_field(CitationStats& stats, size_t i, JsonReader& r) {
  switch (i) {
    case 0:
      return assign(stats.markers, r.read_u64());
    case 1:
      return assign(stats.valid, r.read_u64());
    case 2:
      return assign(stats.invalid, r.read_u64());
    default:
      return assign(stats.coverage, r.read_f64());
  }
}

// Declared before read_struct, which finds them by ordinary lookup (they are not in the
// records' namespace, so argument-dependent lookup would miss the later ones).
Status read_field(TrustSnapshot& trust, size_t i, JsonReader& r);
Status read_field(EmbedItem& item, size_t i, JsonReader& r);
Status read_field(ChatRequest& req, size_t i, JsonReader& r);

// Starts from a default-built record, so members whose keys are optional and absent keep their
// defaults. The name appears in error messages, as in "expected struct Evidence". The callback
// picks the read_field overload by the type of out.
template <typename T>
Result<T> read_struct(JsonReader& reader, std::string_view name,
                      std::span<const RecordField> fields) {
  T out;
  TESS_TRY(read_record(reader, name, fields,
                       [&](size_t i, JsonReader& r) { return read_field(out, i, r); }));
  return out;
}

Status read_field(TrustSnapshot& trust, size_t i, JsonReader& r) {
  switch (i) {
    case 0:
      return assign(trust.score, r.read_f64());
    case 1:
      return assign(trust.band, r.read_string());
    case 2:
      return assign(trust.behavior, r.read_string());
    case 3:
      return assign(trust.signals, visit_trust_signal_seq(r));
    case 4:
      return assign(trust.caps, visit_text_seq(r));
    case 5:
      return assign(trust.estimated, r.read_bool());
    case 6:
      return assign(trust.model, r.read_string());
    case 7:
      return assign(trust.latency_ms, r.read_i64());
    case 8:
      // The nested record continues on the same reader, so it must consume exactly its own value.
      return assign(trust.citations,
                    read_struct<CitationStats>(r, "CitationStats", kCitationFields));
    default:
      return assign(trust.version, r.read_u32());
  }
}

Status read_field(EmbedItem& item, size_t, JsonReader& r) {
  return assign(item.embedding, visit_f32_seq(r));
}

Status read_field(ChatRequest& req, size_t i, JsonReader& r) {
  switch (i) {
    case 0:
      return assign(req.session_id, r.read_string());
    case 1:
      return assign(req.query, r.read_string());
    case 2:
      return assign(req.kb_id, r.read_string());
    case 3:
      return assign(req.model, read_struct<ModelCfg>(r, "ModelCfg", kModelCfgFields));
    default:
      return assign(req.top_k, r.read_u64());
  }
}

// Lists: every element must read, or the whole list is an error.
template <typename T>
Result<std::vector<T>> read_struct_seq(JsonReader& reader, std::string_view name,
                                       std::span<const RecordField> fields) {
  // Anything but an array is refused here; an empty array gives an empty list.
  TESS_TRY(reader.begin_array());
  std::vector<T> out;
  while (reader.next_element()) {
    TESS_ASSIGN_OR_RETURN(T item, read_struct<T>(reader, name, fields));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// Gives the table index of a key, or nullopt for an unknown one. "score" gives 6.
std::optional<size_t> visit_evidence_field(std::string_view key) {
  return match_field(key, kEvidenceFields);
}

std::optional<size_t> visit_model_cfg_field(std::string_view key) {
  return match_field(key, kModelCfgFields);
}

Result<Evidence> read_evidence(JsonReader& reader) {
  return read_struct<Evidence>(reader, "Evidence", kEvidenceFields);
}

Result<std::vector<Evidence>> visit_evidence_seq(JsonReader& reader) {
  return read_struct_seq<Evidence>(reader, "Evidence", kEvidenceFields);
}

Result<std::vector<Evidence>> read_evidence_list(std::string_view text) {
  // A list may have whitespace around it, but other text after the closing bracket is an error.
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_text(text));
  return visit_evidence_seq(reader);
}

Result<std::vector<TrustSignal>> visit_trust_signal_seq(JsonReader& reader) {
  return read_struct_seq<TrustSignal>(reader, "TrustSignal", kTrustSignalFields);
}

Result<TrustSnapshot> trust_from_json(std::string_view text) {
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_text(text));
  return read_struct<TrustSnapshot>(reader, "TrustSnapshot", kTrustFields);
}

Result<std::vector<EmbedItem>> visit_embed_item(JsonReader& reader) {
  return read_struct_seq<EmbedItem>(reader, "EmbedItem", kEmbedItemFields);
}

Result<std::vector<EmbedItem>> read_embed_response(std::string_view body) {
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_text(body));
  std::vector<EmbedItem> items;
  // The table has a single key, so the index carries no information and is ignored. A reply
  // without "data" is an error, while an empty "data" array gives an empty list.
  TESS_TRY(read_record(reader, "EmbedResp", kEmbedRespFields,
                       [&](size_t, JsonReader& r) { return assign(items, visit_embed_item(r)); }));
  return items;
}

Result<ModelCfg> read_model_cfg(const Json& value) {
  // An object that is already parsed holds each key once and is visited in key order. So a
  // repeated key is not reported on this path, and of several bad members the first in key order
  // decides the message.
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_value(value));
  return read_struct<ModelCfg>(reader, "ModelCfg", kModelCfgFields);
}

Result<ChatRequest> read_chat_request(const Json& value) {
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_value(value));
  return read_struct<ChatRequest>(reader, "ChatRequest", kChatRequestFields);
}

}  // namespace tess
