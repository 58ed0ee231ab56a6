// The model-call stage of a chat answer: builds the HTTP client of the model call, calls the
// configured model up to three times under the retry policy, streams every content piece to
// the interface as "chat:delta", watches the application's chat-cancel flag, and turns the end
// of the call into the answer's values: the model's text, a stopped answer, or the evidence
// passages under the failure's degraded reason with the raw failure recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversations/prompt.h"
#include "llm/provider_call.h"
#include "net/proxy.h"
#include "platform/shell.h"
#include "records/chat_records.h"
#include "records/records.h"
#include "store/app_state_fwd.h"

namespace tess::llm {

struct ChatModelInput {
  platform::Shell* shell = nullptr;
  store::AppState* state = nullptr;
  std::string session_id;
  std::string message_id;  // the assistant placeholder the deltas belong to
  const ModelCfg* model = nullptr;
  const conversations::Prompt* prompt = nullptr;
  const std::vector<Evidence>* evidence = nullptr;
  const GatewayTarget* gateway = nullptr;  // gateway mode with a configured URL only
  ProviderLimits limits;
  net::ProxyResolver* resolver = nullptr;  // null: the process's resolver
};

struct ChatModelResult {
  std::string content;
  int64_t tokens_in = 0;
  int64_t tokens_out = 0;
  bool stopped = false;
  std::optional<std::string> error;  // the raw failure text, for the trace
  bool degraded = false;
  std::optional<std::string> degraded_reason;
  std::optional<std::string> llm_diagnostics;
};

// Never fails: an unusable proxy and a call that still fails become a degraded answer, a
// cancelled call a stopped one. Writes "[chat] provider call failed: {}" to standard error
// for a final failure. Holds no lock.
ChatModelResult run_chat_model_stage(const ChatModelInput& input);

}  // namespace tess::llm
