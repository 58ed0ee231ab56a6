// The typed results that commands, the index run and the database share. Each record has
// one JSON writer (record_json.h); the bodies that fill them belong to their own areas.
// This library sits low so that every area can produce these records. The records of a
// conversation's messages and answers, which carry JSON values, are in answer_records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess {

struct KbInfo {
  std::string id;
  std::string name;
  std::string note;
  std::string created_at;
  std::string updated_at;
  bool watching = false;
  std::optional<std::string> mounted_path;
  std::string ignore_rules;
  int64_t doc_count = 0;
  int64_t chunk_count = 0;
};

struct Page {
  uint32_t page = 0;
  std::string text;
};

struct Doc {
  std::string id;
  std::string kb_id;
  std::string name;
  std::string type;
  std::string size;  // size text, e.g. "1.5 KB"
  int64_t size_bytes = 0;
  std::string status;
  std::string updated_at;
  std::string source;
  double progress = 0;
  std::optional<std::string> error;
  std::string path;
  std::vector<Page> paragraphs;
};

struct Chunk {
  std::string id;
  std::string doc_id;
  std::string kb_id;
  uint32_t page = 0;
  std::string text;
  uint32_t tokens = 0;
  std::string created_at;
};

struct Evidence {
  std::string chunk_id;
  std::string doc_id;
  std::string kb_id;
  std::string doc_name;
  uint32_t page = 0;
  std::string snippet;
  double score = 0;
};

struct Trace {
  std::string trace_id;
  std::string at;
  std::string session_id;
  std::string kb_id;
  std::string model;
  int64_t tokens_in = 0;
  int64_t tokens_out = 0;
  int64_t latency_ms = 0;
  std::string status;
  std::vector<std::string> chunk_ids;
  std::string prompt_summary;
  std::string result_summary;
  std::optional<std::string> error;
  std::string request_json;
  std::string response_json;
  bool uploaded = false;
};

struct ExtCount {
  std::string ext;
  int64_t count = 0;
};

struct ImportResult {
  int64_t indexed = 0;
  int64_t failed = 0;
  int64_t skipped = 0;
  int64_t chunks = 0;
  int64_t queued = 0;
  std::vector<std::string> errors;
  // Of `failed`: documents that failed because the disk was full ("diskFull", written only
  // when not 0).
  int64_t disk_full = 0;
};

struct ScanPreview {
  std::string root;
  int64_t total_files = 0;
  int64_t indexable = 0;
  int64_t ignored = 0;
  int64_t unsupported = 0;
  int64_t images = 0;
  int64_t will_index = 0;
  int64_t ocr_blocked = 0;
  std::vector<std::string> ignored_samples;
  std::vector<ExtCount> unsupported_exts;
};

struct ProxyStatus {
  bool enabled = false;
  std::optional<std::string> url;  // always redacted
  std::string source;
  std::optional<std::string> env_var;
};

// One vector of a remote embeddings reply ({"data":[{"embedding":[...]}, ...]}).
struct EmbedItem {
  std::vector<float> embedding;
};

}  // namespace tess
