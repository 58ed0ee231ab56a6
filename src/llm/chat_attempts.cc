/*
 * Produces the chat answer by streaming from the model provider under the shared retry loop, and
 * falls back to a formatted evidence list when no answer can be had. The HTTP client is built
 * first, since a failure there ends the stage before any attempt. One cancel flag, one start time
 * and one delta flag are shared by the loop and the calls it makes.
 */
#include "llm/chat_attempts.h"

#include <utility>

#include "base/diag.h"
#include "conversations/degraded_reason.h"
#include "llm/attempt_loop.h"
#include "llm/delta_emitter.h"
#include "llm/diagnostics.h"
#include "llm/model_rules.h"
#include "net/clients.h"
#include "store/app_state.h"

namespace tess::llm {

ChatModelResult run_chat_model_stage(const ChatModelInput& in) {
  const ModelCfg& model = *in.model;
  net::ProxyResolver& resolver =
      in.resolver != nullptr ? *in.resolver : net::process_proxy_resolver();
  ChatModelResult out;

  Result<http::Client> client = net::build_llm_http_client(model.proxy, resolver);
  const std::string proxy = net::proxy_description(model.proxy, resolver);
  if (!client.ok()) {
    out.degraded = true;
    out.degraded_reason = std::string(conversations::kReasonProxyInvalid);
    out.error = client.error().message();
    out.llm_diagnostics =
        preflight_diagnostics(model.model, model.provider, proxy, client.error().message());
    out.content = conversations::format_evidence_list(*in.evidence);
    return out;
  }

  // Links emitter and loop: the loop clears it before each attempt, and once content has gone out
  // a failure is not retried.
  bool delta_sent = false;
  DeltaEmitter emitter(*in.shell, in.session_id, in.message_id, delta_sent);
  const DeltaHandler on_delta = emitter.handler();
  const int64_t first_token = effective_first_token_timeout(model);

  AttemptLoop loop;
  loop.start = Clock::now();
  // One deadline covers all attempts and back-offs; with a 500 ms step the waits are 500 ms, then
  // 1000 ms.
  loop.deadline = loop.start + std::chrono::seconds(effective_total_timeout(model));
  loop.cancel = &in.state->chat_cancel;
  loop.delta_sent = &delta_sent;
  loop.backoff_step = in.limits.backoff_step;
  loop.attempt = [&] {
    ProviderCallInput call;
    call.start = loop.start;
    call.first_token_timeout_seconds = first_token;
    call.client = &*client;
    call.model = &model;
    call.system_prompt = in.prompt->system;
    call.user_prompt = in.prompt->user;
    call.cancel = &in.state->chat_cancel;
    call.on_delta = &on_delta;
    call.gateway = in.gateway;
    call.limits = in.limits;
    return llm_call_stream(call);
  };
  AttemptLoopEnd end = run_attempt_loop(loop);

  if (end.outcome) {
    out.content = end.outcome->content;
    out.tokens_in = end.outcome->prompt_tokens;
    out.tokens_out = end.outcome->completion_tokens;
    out.stopped = end.outcome->stopped;
    out.llm_diagnostics = success_diagnostics(*end.outcome, end.attempts, model, proxy);
    return out;
  }
  // Cancelled without an outcome: not degraded, so no evidence list, error or diagnostics are set.
  if (end.cancelled) {
    out.stopped = true;
    return out;
  }
  diag_line("[chat] provider call failed: " + end.failure.error);
  out.degraded = true;
  out.degraded_reason = std::string(conversations::degraded_reason_for(end.failure.error));
  out.llm_diagnostics = failure_diagnostics(end.failure, model, proxy);
  // Moved only now, because the log line, reason and diagnostics above still read it.
  out.error = std::move(end.failure.error);
  out.content = conversations::format_evidence_list(*in.evidence);
  return out;
}

}  // namespace tess::llm
