// The "chat:delta" events of one chat answer: every streamed content piece goes to every
// window as {"delta","messageId","sessionId"}, and the attempt's delta-sent flag is set so
// that an attempt whose text reached the interface is never repeated.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/json_fwd.h"
#include "llm/provider_records.h"
#include "platform/shell.h"

namespace tess::llm {

inline constexpr std::string_view kChatDeltaEvent = "chat:delta";

// The payload: keys in byte order (delta, messageId, sessionId).
OrderedJson chat_delta_payload(std::string_view session_id, std::string_view message_id,
                               std::string_view delta);

class DeltaEmitter {
 public:
  // `shell` and `delta_sent` must outlive the emitter.
  DeltaEmitter(platform::Shell& shell, std::string session_id, std::string message_id,
               bool& delta_sent)
      : shell_(shell),
        session_id_(std::move(session_id)),
        message_id_(std::move(message_id)),
        delta_sent_(delta_sent) {}

  // The handler for the provider call; it calls emit_chat_delta.
  DeltaHandler handler();

 private:
  friend void emit_chat_delta(DeltaEmitter& emitter, std::string_view piece);

  platform::Shell& shell_;
  std::string session_id_;
  std::string message_id_;
  bool& delta_sent_;
};

// Sets the delta-sent flag, then emits the event; a failed emit is ignored. Empty pieces too.
void emit_chat_delta(DeltaEmitter& emitter, std::string_view piece);

}  // namespace tess::llm
