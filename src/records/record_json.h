// The JSON form of the shared result records, both ways: one writer per record, used by
// every command answer, the "index:done" payload and the stored evidence and trust columns,
// and the readers of the stored columns, embeddings replies and model configurations.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/json_writer.h"
#include "records/answer_records.h"
#include "records/chat_records.h"

namespace tess {

// Writers: keys in declared order, every key written, absent values as null.
void write_record(JsonWriter& w, const KbInfo& kb);
void write_record(JsonWriter& w, const Page& page);
void write_record(JsonWriter& w, const Doc& doc);
void write_record(JsonWriter& w, const Chunk& chunk);
void write_record(JsonWriter& w, const Evidence& evidence);
void write_record(JsonWriter& w, const ChatMessage& message);
void write_record(JsonWriter& w, const Session& session);
void write_record(JsonWriter& w, const Trace& trace);
void write_record(JsonWriter& w, const ExtCount& ext);
void write_record(JsonWriter& w, const ImportResult& result);
void write_record(JsonWriter& w, const ChatStreamResult& result);
void write_record(JsonWriter& w, const ScanPreview& preview);
void write_record(JsonWriter& w, const TrustSignal& signal);
void write_record(JsonWriter& w, const CitationStats& stats);
void write_record(JsonWriter& w, const TrustSnapshot& trust);
// Answered as a JSON object value, so its keys come out ascending: enabled, envVar, source,
// url.
void write_record(JsonWriter& w, const ProxyStatus& status);
Json proxy_status_to_value(const ProxyStatus& status);

template <typename T>
void write_record(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const T& item : list) write_record(w, item);
  w.end_array();
}

template <typename T>
void write_record(JsonWriter& w, const std::optional<T>& record) {
  if (record) {
    write_record(w, *record);
  } else {
    w.null();
  }
}

// A command answer: the record, a list of records or an optional record (null when absent)
// as compact JSON in a new buffer.
template <typename T>
std::string record_to_json(const T& record) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  write_record(w, record);
  return out;
}

std::string import_result_to_json(const ImportResult& result);
std::string kb_info_to_json(const KbInfo& kb);
std::string session_to_json(const Session& session);
std::string serialize_chat_stream_result(const ChatStreamResult& result);
std::string serialize_scan_preview(const ScanPreview& preview);
std::string proxy_status_to_json(const ProxyStatus& status);
// The text of the `trust_json` column and of "trust" in answers.
std::string trust_to_json(const TrustSnapshot& trust);
// The text of the `evidence_json` column.
std::string evidence_list_to_json(const std::vector<Evidence>& evidence);

// Readers. Records come as an object (keys matched exactly, other keys skipped) or as an
// array of the fields in declared order. Every failure is the JSON reader's message and no
// partial record or list is returned.

// Field positions in the key tables (chunkId .. score; provider .. proxy); none: ignore.
std::optional<size_t> visit_evidence_field(std::string_view key);
std::optional<size_t> visit_model_cfg_field(std::string_view key);

// Evidence: all seven keys exactly once; an array of exactly seven values.
Result<Evidence> read_evidence(JsonReader& reader);
Result<std::vector<Evidence>> visit_evidence_seq(JsonReader& reader);
// The stored `evidence_json` text.
Result<std::vector<Evidence>> read_evidence_list(std::string_view text);

// TrustSignal: value may be missing or null (unavailable); every other field is required,
// and an array must hold all five. A repeated key fails.
Result<std::vector<TrustSignal>> visit_trust_signal_seq(JsonReader& reader);
// The stored `trust_json` text: one value, only white space around it.
Result<TrustSnapshot> trust_from_json(std::string_view text);

// EmbedItem: the one key embedding, a list of 32-bit floats.
Result<std::vector<EmbedItem>> visit_embed_item(JsonReader& reader);
// The body of an embeddings reply: an object whose data member lists the items.
Result<std::vector<EmbedItem>> read_embed_response(std::string_view body);

// mode, firstTokenTimeout and proxy may be left out (an array may end before them); null
// is refused for every field.
Result<ModelCfg> read_model_cfg(const Json& value);
Result<ChatRequest> read_chat_request(const Json& value);

}  // namespace tess
