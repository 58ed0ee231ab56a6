// The model configuration and the chat request that commands talking to a chat model
// receive as one JSON argument. Plain values owned by the command call that read them;
// the readers neither trim nor validate, the using code decides what a value means.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

// Fields in declared order; this order is also the positional (array) form.
struct ModelCfg {
  std::string provider;
  std::string mode;     // exactly "gateway" selects the vendor gateway
  std::string api_key;  // a secret: never logged or written into a trace
  std::string endpoint;
  std::string model;
  double temperature = 0;
  double top_p = 0;
  int64_t max_tokens = 0;           // below 1: automatic
  int64_t timeout = 0;              // seconds; below 1: 60
  int64_t first_token_timeout = 0;  // seconds; below 1: automatic
  std::string proxy;                // empty: the environment and system proxies apply
};

struct ChatRequest {
  std::string session_id;  // empty: start a new conversation
  std::string query;
  std::string kb_id;
  ModelCfg model;
  uint64_t top_k = 0;
};

}  // namespace tess
