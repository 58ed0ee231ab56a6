// The chat_stream command: answers one question. It finds or creates the conversation,
// stores the question with an empty answer, retrieves evidence, decides whether a model may
// be called, runs the model-call stage or answers from the evidence alone, scores the answer's
// trust, stores it with its trace row and returns it. Text reaches the interface while the
// model streams as "chat:delta" events; the result arrives when the answer is complete.
#pragma once

#include "base/error.h"
#include "llm/provider_call.h"
#include "net/proxy.h"
#include "platform/shell.h"
#include "records/answer_records.h"
#include "records/chat_records.h"
#include "store/app_state_fwd.h"

namespace tess::llm {

struct ChatStreamOptions {
  ProviderLimits limits;
  net::ProxyResolver* resolver = nullptr;  // null: the process's resolver
};

// Errors (the answer is then not finished; a created session stays): the database's text of
// creating the session, storing the turn or storing the answer, and "poisoned lock: another
// task failed inside" when the payload secret of a gateway call cannot be read. Model failures
// are never errors: they give a degraded answer.
Result<ChatStreamResult> chat_stream_body(platform::Shell& app, store::AppState& state,
                                          const ChatRequest& req, const ChatStreamOptions& options);

// The command: the body with the production limits.
Result<ChatStreamResult> chat_stream(platform::Shell& app, store::AppState& state, ChatRequest req);

}  // namespace tess::llm
