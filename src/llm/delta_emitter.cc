/*
 * Turns one streamed piece of answer text into a shell event. The handler passes the piece to
 * emit_chat_delta, which marks the attempt as having sent text and then emits the payload.
 */
#include "llm/delta_emitter.h"

#include "base/json.h"

namespace tess::llm {

OrderedJson chat_delta_payload(std::string_view session_id, std::string_view message_id,
                               std::string_view delta) {
  OrderedJson payload = OrderedJson::object();
  payload["delta"] = std::string(delta);
  payload["messageId"] = std::string(message_id);
  payload["sessionId"] = std::string(session_id);
  return payload;
}

DeltaHandler DeltaEmitter::handler() {
  // The lambda keeps a pointer to this emitter, so the emitter must outlive every copy of the
  // handler and stay at the same address.
  return [this](std::string_view piece) { emit_chat_delta(*this, piece); };
}

void emit_chat_delta(DeltaEmitter& emitter, std::string_view piece) {
  emitter.delta_sent_ = true;
  (void)emitter.shell_.emit_event(
      kChatDeltaEvent, chat_delta_payload(emitter.session_id_, emitter.message_id_, piece));
}

}  // namespace tess::llm
