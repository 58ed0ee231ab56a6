#include "llm/chat_stream.h"

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/time.h"
#include "conversations/conversation_store.h"
#include "conversations/degraded_reason.h"
#include "conversations/feedback_history.h"
#include "conversations/prompt.h"
#include "conversations/trust_score.h"
#include "llm/chat_attempts.h"
#include "llm/payload_secret.h"
#include "llm/wire_request.h"
#include "records/record_json.h"
#include "retrieval/retrieval_engine.h"
#include "store/app_state.h"

namespace tess::llm {
namespace {

inline constexpr size_t kTraceChunkIds = 256;

struct Retrieved {
  std::vector<Evidence> evidence;
  std::optional<retrieval::RetrievalStats> stats;
  bool keyword_budget_hit = false;
};

Retrieved retrieve(store::AppState& state, std::string_view query, const ChatRequest& req) {
  Result<retrieval::RetrievedEvidence> found =
      retrieval::retrieve_evidence(state, query, req.query, req.kb_id, req.top_k);
  Retrieved out;
  if (!found.ok()) {
    diag_line("[retrieve] " + found.error().message());
    return out;
  }
  out.evidence = std::move(found->evidence);
  out.stats = std::move(found->stats);
  out.keyword_budget_hit = found->keyword_partial;
  return out;
}

// The gateway target of a gateway-mode call: none without a gateway URL; the lock's error
// when the database lock carries the failure mark.
Result<std::optional<GatewayTarget>> chat_gateway_target(store::AppState& state) {
  std::string base_url = store::gateway_base_url(state);
  if (base_url.empty()) return std::optional<GatewayTarget>();
  TESS_ASSIGN_OR_RETURN(std::string secret, load_payload_secret(state, MarkedLock::kRefuse));
  return std::optional<GatewayTarget>(GatewayTarget{std::move(base_url), std::move(secret)});
}

std::vector<std::string> trace_chunk_ids(const std::vector<Evidence>& evidence) {
  std::vector<std::string> ids;
  for (const Evidence& e : evidence) {
    if (ids.size() == kTraceChunkIds) break;
    ids.push_back(e.chunk_id);
  }
  return ids;
}

int64_t millis_since(Clock::time_point start) {
  return static_cast<int64_t>(internal::millis_since(start));
}

}  // namespace

Result<ChatStreamResult> chat_stream_body(platform::Shell& app, store::AppState& state,
                                          const ChatRequest& req,
                                          const ChatStreamOptions& options) {
  const Clock::time_point started = Clock::now();
  state.chat_cancel.store(false);
  // The end of the process stops the answer as Stop does, also while it waits on a model that
  // has not answered yet; an end already under way stops it at once.
  const std::stop_callback stop_at_exit(app.runtime().stop_token(),
                                        [&state] { state.chat_cancel.store(true); });
  const ModelCfg& model = req.model;

  // The turn.
  std::string session_id = req.session_id;
  if (session_id.empty()) {
    session_id = conversations::new_session_id();
    TESS_TRY(conversations::insert_chat_session(
        state, session_id, conversations::session_title_for(req.query), req.kb_id));
  }
  const std::optional<std::string> previous = conversations::last_user_question(state, session_id);
  const std::string retrieval_query = conversations::followup_query(req.query, previous);
  const std::string user_message_id = conversations::new_message_id();
  const std::string assistant_message_id = conversations::new_message_id();
  const std::string at = now_iso();
  TESS_TRY(conversations::append_turn(state, session_id, user_message_id, req.query, at,
                                      assistant_message_id));

  // Evidence and context.
  Retrieved found = retrieve(state, retrieval_query, req);
  const std::optional<conversations::FeedbackHistory> history =
      conversations::load_feedback_history(state, req.query);
  const conversations::Prompt prompt = conversations::build_prompt(req.query, found.evidence);
  const bool online = state.online.load();
  const std::string trace_id = conversations::new_trace_id();
  std::vector<std::string> chunk_ids = trace_chunk_ids(found.evidence);

  // Pre-flight. Emptiness is a length test here; blank keys and endpoints are refused by the
  // provider call itself.
  std::optional<GatewayTarget> gateway;
  bool callable = false;
  if (is_gateway_mode(model)) {
    TESS_ASSIGN_OR_RETURN(gateway, chat_gateway_target(state));
    callable = online && gateway.has_value() && !model.api_key.empty();
  } else {
    callable = online && !model.api_key.empty() && !model.endpoint.empty();
  }

  ChatModelResult answer;
  const bool no_evidence = found.evidence.empty();
  if (no_evidence) {
    // Nothing to ground an answer on: no model call whatever the configuration.
  } else if (!callable) {
    answer.degraded = true;
    if (online && is_gateway_mode(model) && !gateway) {
      answer.degraded_reason = std::string(conversations::kReasonGatewayUnconfigured);
    } else if (online) {
      answer.degraded_reason = std::string(conversations::kReasonNoApiKey);
    } else {
      answer.degraded_reason = std::string(conversations::kReasonOffline);
    }
    answer.content = conversations::format_evidence_list(found.evidence);
  } else {
    ChatModelInput input;
    input.shell = &app;
    input.state = &state;
    input.session_id = session_id;
    input.message_id = assistant_message_id;
    input.model = &model;
    input.prompt = &prompt;
    input.evidence = &found.evidence;
    input.gateway = gateway ? &*gateway : nullptr;
    input.limits = options.limits;
    input.resolver = options.resolver;
    answer = run_chat_model_stage(input);
  }

  // Finishing the answer.
  if (!no_evidence && found.keyword_budget_hit && !answer.degraded_reason) {
    answer.degraded_reason = std::string(conversations::kReasonKeywordPartial);
  }
  const int64_t latency = millis_since(started);
  const std::string finished_at = now_iso();

  conversations::TrustInput trust_input;
  trust_input.answer = answer.content;
  for (const Evidence& e : found.evidence) trust_input.passages.push_back({e.snippet, e.score});
  trust_input.model = model.model;
  trust_input.stats = found.stats;
  trust_input.degraded_reason = answer.degraded_reason;
  trust_input.latency_ms = latency;
  trust_input.history = history;
  trust_input.degraded = answer.degraded;
  trust_input.failed = answer.error.has_value();
  trust_input.stopped = answer.stopped;
  trust_input.estimated = false;
  const TrustSnapshot trust = conversations::score_trust(trust_input);
  std::string trust_json = trust_to_json(trust);
  if (trust_json.empty()) trust_json = "{}";

  conversations::FinishedTurn turn;
  turn.answer_text = answer.content;
  turn.evidence = found.evidence;
  turn.trace_id = trace_id;
  turn.latency_ms = latency;
  turn.tokens_in = answer.tokens_in;
  turn.tokens_out = answer.tokens_out;
  turn.error_text = answer.error;
  turn.degraded_reason = answer.degraded_reason;
  turn.llm_diagnostics = answer.llm_diagnostics;
  turn.trust_json = std::move(trust_json);
  turn.message_id = assistant_message_id;
  turn.question = req.query;
  turn.kb_id = req.kb_id;
  turn.session_id = session_id;
  turn.finished_at = finished_at;
  turn.status = answer.error ? "fail" : (answer.degraded || no_evidence) ? "degraded" : "ok";
  turn.result_summary = conversations::trace_result_summary(found.evidence.size(), req.kb_id);
  turn.provider = model.provider;
  turn.endpoint = model.endpoint;
  turn.model = model.model;
  turn.temperature = model.temperature;
  turn.top_p = model.top_p;
  turn.max_tokens = model.max_tokens;
  turn.retrieval_query = retrieval_query;
  turn.prompt = prompt.user;
  turn.chunk_ids = std::move(chunk_ids);
  turn.no_evidence = no_evidence;
  TESS_TRY(conversations::finish_turn(state, turn));

  ChatStreamResult result;
  ChatMessage& message = result.message;
  message.id = assistant_message_id;
  message.role = "assistant";
  message.content = answer.content;
  message.evidence = found.evidence;
  message.trace_id = trace_id;
  message.at = now_iso();
  message.latency_ms = latency;
  message.tokens_in = answer.tokens_in;
  message.tokens_out = answer.tokens_out;
  message.streaming = false;
  message.failed = answer.error.has_value();
  message.degraded_reason = answer.degraded_reason;
  message.llm_diagnostics = answer.llm_diagnostics;
  message.trust = trust;
  result.evidence = std::move(found.evidence);
  result.trace_id = trace_id;
  result.tokens_in = answer.tokens_in;
  result.tokens_out = answer.tokens_out;
  result.latency_ms = latency;
  result.offline = !online;
  result.degraded = answer.degraded;
  result.stopped = answer.stopped;
  result.degraded_reason = answer.degraded_reason;
  return result;
}

Result<ChatStreamResult> chat_stream(platform::Shell& app, store::AppState& state,
                                     ChatRequest req) {
  return chat_stream_body(app, state, req, ChatStreamOptions{});
}

}  // namespace tess::llm
