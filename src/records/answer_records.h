// The records of a conversation and of one answer: the messages with their evidence and
// trust snapshot, the session that holds them, and what a chat stream returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/records.h"

namespace tess {

struct TrustSignal {
  std::string id;
  std::optional<double> value;  // absent: the signal is unavailable for this answer
  double weight = 0;
  double contribution = 0;
  // What the value was computed from: one JSON value as compact text (json_text of a Json,
  // so object keys come out in ascending byte order), written into answers as it is.
  std::string facts = "{}";
};

struct CitationStats {
  uint64_t markers = 0;
  uint64_t valid = 0;
  uint64_t invalid = 0;
  double coverage = 0;
};

struct TrustSnapshot {
  double score = 0;
  std::string band;
  std::string behavior;
  std::vector<TrustSignal> signals;
  std::vector<std::string> caps;
  bool estimated = false;
  std::string model;
  int64_t latency_ms = 0;
  CitationStats citations;
  uint32_t version = 4;
};

struct ChatMessage {
  std::string id;
  std::string role;
  std::string content;
  std::vector<Evidence> evidence;
  std::optional<std::string> trace_id;
  std::string at;
  std::optional<int64_t> latency_ms;
  std::optional<int64_t> tokens_in;
  std::optional<int64_t> tokens_out;
  bool streaming = false;
  bool failed = false;
  std::optional<std::string> degraded_reason;
  std::optional<std::string> llm_diagnostics;
  std::optional<TrustSnapshot> trust;
};

struct Session {
  std::string id;
  std::string title;
  std::string kb_id;
  std::string created_at;
  bool archived = false;
  std::vector<ChatMessage> messages;
};

struct ChatStreamResult {
  ChatMessage message;
  std::vector<Evidence> evidence;
  std::string trace_id;
  int64_t tokens_in = 0;
  int64_t tokens_out = 0;
  int64_t latency_ms = 0;
  bool offline = false;
  bool degraded = false;
  bool stopped = false;
  std::optional<std::string> degraded_reason;
};

}  // namespace tess
