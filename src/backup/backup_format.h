// The knowledge-base backup document as it is read back: one UTF-8 JSON text holding a
// knowledge base with its documents, pages, chunks, vectors, sessions and messages. The
// records hold the members the reader keeps, in declaration order, with the values an
// absent member takes; members that only describe the exporting installation are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::backup {

inline constexpr std::string_view kBackupFormat = "tessaloom-kb-backup";
// The version the export writes; the import also reads version 1.
inline constexpr uint32_t kBackupVersion = 2;

struct BackupKb {
  std::string name;
  std::string note;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> mounted_path;
  std::optional<std::string> ignore_rules;
};

struct BackupDoc {
  std::string id;  // the exporting database's id; pages and chunks refer to it
  std::string name;
  std::string path;
  std::string doc_type;
  int64_t size_bytes = 0;
  std::optional<std::string> error;
  std::string source;
  std::string updated_at;
  std::string hash;
};

struct BackupPage {
  std::string doc_id;
  int64_t page = 0;
  int64_t ord = 0;
  std::string text;
};

struct BackupChunk {
  std::string id;  // vectors refer to it
  std::string doc_id;
  int64_t page = 0;
  int64_t ord = 0;
  std::string text;
  int64_t tokens = 0;
  std::string created_at;
};

struct BackupVector {
  std::string chunk_id;
  int64_t dim = 0;
  std::string vec;    // Base64 of little-endian f32 components, decoded by the import
  int64_t space = 0;  // the space fingerprint's bits; 0: not recorded
};

struct BackupSession {
  std::string id;  // messages refer to it
  std::string title;
  std::string created_at;
  std::string updated_at;
  bool archived = false;
};

struct BackupMessage {
  std::string session_id;
  std::string role;
  std::string content;
  std::string evidence_json = "[]";  // JSON text, not looked into
  std::optional<std::string> trace_id;
  std::string at;
  std::optional<int64_t> latency_ms;
  std::optional<int64_t> tokens_in;
  std::optional<int64_t> tokens_out;
  bool failed = false;
  std::optional<std::string> degraded_reason;
  int64_t ord = 0;
};

struct BackupManifest {
  std::string format;
  uint32_t version = 0;
  std::optional<std::string> embed_signature;
  BackupKb kb;
  std::vector<BackupDoc> docs;
  std::vector<BackupPage> pages;
  std::vector<BackupChunk> chunks;
  std::vector<BackupVector> vectors;
  std::vector<BackupSession> sessions;
  std::vector<BackupMessage> messages;
};

// Reads the whole document in one pass, any layout and member order. Every record may also
// be given as an array of its members in declaration order. Undeclared keys are skipped;
// format and version are taken as they are (the import judges them). Errors end in
// " at line {} column {}": "missing field `{}`", "duplicate field `{}`", "invalid type: {},
// expected {}", "invalid value: {}, expected {}", "invalid length {}, expected struct {}
// with {} elements", "trailing characters", "invalid UTF-8", or a syntax message.
Result<BackupManifest> parse_backup_manifest(std::string_view text);

}  // namespace tess::backup
