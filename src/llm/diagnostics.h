// The diagnostics line stored with every answer that reached the model call: how long the
// connection, the first token and the whole call took, the attempts, model and provider, how
// the call ended and through which proxy. One line of key=value pairs, no trailing newline.
// It never holds a key: the proxy description masks passwords and the code is only the part
// of the failure text before its first colon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "llm/provider_records.h"
#include "records/chat_records.h"

namespace tess::llm {

// The line of an answer the model wrote (also a cancelled one); `attempts` is the number of
// the attempt that succeeded.
std::string success_diagnostics(const ProviderOutcome& outcome, uint32_t attempts,
                                const ModelCfg& model, std::string_view proxy_description);

// The line of a call that failed after its attempts, from the last attempt's record.
std::string failure_diagnostics(const ProviderAttempt& attempt, const ModelCfg& model,
                                std::string_view proxy_description);

// The line of a call whose HTTP client could not be built: zero timings, attempts=0 and the
// construction's error text (proxy passwords already masked) after raw=.
std::string preflight_diagnostics(std::string_view model, std::string_view provider,
                                  std::string_view proxy_description, std::string_view raw_error);

}  // namespace tess::llm
