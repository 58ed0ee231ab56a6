// What the starter-questions command reads and stores around its model call: the material
// of a knowledge base (content signature, indexed document names, a few short excerpts),
// the question list cached per knowledge base in the settings table and valid while the
// content signature is unchanged, and the cleaning of one reply line into a question.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"

namespace tess::conversations {

// The settings key of a knowledge base's cache entry is this prefix and the id. Entries are
// never deleted, only replaced by a newer write.
inline constexpr std::string_view kStarterCachePrefix = "starter_q2:";

inline constexpr size_t kStarterSamples = 6;
inline constexpr size_t kStarterSamplesPerName = 2;
inline constexpr size_t kStarterExcerptChars = 360;

struct StarterSample {
  std::string doc_name;
  std::string excerpt;
};

struct StarterContext {
  // "{count of indexed documents}:{greatest updated_at}"; empty without indexed documents.
  std::string sig;
  std::vector<std::string> names;
  // At most 6, at most 2 per document name, excerpts of at most 360 characters.
  std::vector<StarterSample> samples;
};

std::string starter_cache_key(std::string_view kb_id);

// One hold of the database lock (also when marked failed) for its four statements, so the
// signature, names and samples describe one state. Errors: the engine's message text.
Result<StarterContext> starter_context(store::AppState& state, std::string_view kb_id);

// The cached questions when the entry holds a "sig" equal to `sig` and a "q" array with at
// least one string (other elements are passed over); nothing otherwise. Never fails.
std::optional<std::vector<std::string>> read_starter_cache(store::AppState& state,
                                                           std::string_view key,
                                                           std::string_view sig);

// Stores `value` ({"q": [...], "sig": ...}) as compact JSON with ascending keys, replacing
// the entry. Errors: the engine's message text.
Status write_starter_cache(store::AppState& state, std::string_view key, const Json& value);

// The line trimmed, without one leading list marker: up to three ASCII digits followed by
// ".", ")", ":", "．" or "、", else a run of "*", "-" and "·". A view into `line`.
std::string_view clean_question_line(std::string_view line);

}  // namespace tess::conversations
