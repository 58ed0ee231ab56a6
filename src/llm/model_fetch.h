// The models_fetch command: which model identifiers a provider's "/models" endpoint offers to
// the user's key (direct mode only). Every failure (gateway mode, blank key, unusable
// endpoint or proxy, transport error, non-2xx reply, non-JSON body) gives the empty list.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "net/proxy.h"
#include "records/chat_records.h"

namespace tess::llm {

inline constexpr size_t kMaxModelIds = 400;
inline constexpr std::chrono::seconds kModelsFetchTimeout{12};

// The endpoint trimmed, trailing "/" removed, with "/models" appended unless it ends with it;
// nothing when it is shorter than 7 bytes or does not begin with "http://" or "https://".
std::optional<std::string> models_url(std::string_view endpoint);

// The string "id" of every object in the "data" array, sorted by bytes, duplicates removed,
// at most 400; empty for any other shape.
std::vector<std::string> parse_model_ids(const Json& body);

std::vector<std::string> models_fetch_body(const ModelCfg& model, net::ProxyResolver& resolver);

std::vector<std::string> models_fetch(ModelCfg model);

}  // namespace tess::llm
