// The models_list and pricing_get commands: the model catalogue and the price list that the
// vendor service publishes under its gateway URL, passed through as they came, or the
// built-in tables when no gateway is configured or the service gives no JSON success.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "net/proxy.h"
#include "store/app_state_fwd.h"

namespace tess::llm {

inline constexpr std::string_view kModelsListPath = "/api/v1/models/list";
inline constexpr std::string_view kModelsPricingPath = "/api/v1/models/pricing";
inline constexpr std::chrono::seconds kCatalogTimeout{8};

// {"models":[{"endpoint","models","provider"}...],"source":"builtin"}
Json builtin_model_catalog();
// {"models":[{"currency","inputPer1k","model","outputPer1k"}...],"source":"builtin",
//  "updatedAt":"2026-11-01"}
Json builtin_pricing_table();

// The service's JSON body under `path`, or `fallback`. Errors: the HTTP client's text when
// the client cannot be built.
Result<Json> fetch_catalog(store::AppState& state, std::string_view path, const Json& fallback,
                           net::ProxyResolver& resolver);

Result<Json> models_list(store::AppState& state);
Result<Json> pricing_get(store::AppState& state);

}  // namespace tess::llm
