// The starter_questions command: up to three questions the documents of a knowledge base can
// answer. A cached list is returned while the content is unchanged; otherwise the chat model
// is asked about a few excerpts (provider call with the retry policy, no events), only the
// questions whose first retrieved passage scores at least 0.45 are kept, template questions
// built from the document names fill up, and the list is cached. Model-side failures fall
// back to the templates silently.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "llm/provider_call.h"
#include "net/proxy.h"
#include "records/chat_records.h"
#include "store/app_state_fwd.h"

namespace tess::llm {

inline constexpr size_t kMaxStarterQuestions = 3;
inline constexpr size_t kMinQuestionChars = 6;
inline constexpr double kStarterMinScore = 0.45;

extern const std::string_view kStarterSystemPrompt;

// The three templates of a language: "en" English, "ja" Japanese, anything else Chinese.
// "{}" stands for a document name stem.
const std::array<std::string_view, 3>& starter_templates(std::string_view lang);

// A document name up to its last "."; the whole name without one.
std::string_view name_stem(std::string_view name);

// The user prompt: for each sample "\n\n[n] {doc name}\n{excerpt with line feeds as spaces}".
std::string starter_user_prompt(const std::vector<std::pair<std::string, std::string>>& samples);

// Candidate questions of a reply: lines cleaned of list markers and quotes, at least 6
// characters, no repeats, at most 3.
std::vector<std::string> starter_candidates(std::string_view reply);

struct StarterOptions {
  ProviderLimits limits;
  net::ProxyResolver* resolver = nullptr;  // null: the process's resolver
};

// Errors: the database's text of reading the material or writing the cache.
Result<std::vector<std::string>> starter_questions_body(store::AppState& state,
                                                        std::string_view kb_id,
                                                        const ModelCfg& model,
                                                        std::string_view lang,
                                                        const StarterOptions& options);

Result<std::vector<std::string>> starter_questions(store::AppState& state, std::string kb_id,
                                                   ModelCfg model, std::string lang);

}  // namespace tess::llm
