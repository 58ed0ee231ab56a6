/*
 * Turns sampled excerpts of a knowledge base into at most three questions that its own retrieval
 * can back up. starter_questions_body looks in the cache first; on a miss the excerpts become one
 * prompt, ask_model gathers the streamed reply and starter_candidates cuts it into lines. Model
 * candidates, then filled templates, pass the same passes_retrieval gate into one list, so
 * templates only take the places the model left free. The cache lookup uses the knowledge base id
 * and the content signature, so neither model nor language takes part in it.
 */
#include "llm/starter_questions.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "conversations/starter_cache.h"
#include "llm/attempt_loop.h"
#include "llm/internal/text.h"
#include "llm/model_rules.h"
#include "llm/payload_secret.h"
#include "llm/wire_request.h"
#include "net/clients.h"
#include "retrieval/retrieval_engine.h"
#include "store/app_state.h"

namespace tess::llm {

// starter_candidates depends on "one per line", since it splits the reply at line feeds. The
// extern declaration in the header gives this const object external linkage.
const std::string_view kStarterSystemPrompt =
    "You write starter questions for a local knowledge-base assistant. Output exactly 3 "
    "questions, one per line, with no numbering, quotes or explanations. Each question must be "
    "answerable from the excerpts alone and must mention concrete terms, entities or numbers "
    "that appear in them. Write in the same language as the excerpts.";

namespace {

constexpr std::array<std::string_view, 3> kEnglish = {
    "What are the key conclusions in {}?", "Which figures or findings matter most in {}?",
    "How should the main argument in {} be understood?"};
constexpr std::array<std::string_view, 3> kJapanese = {"{} の主要な結論は何ですか？",
                                                       "{} で重要な数値や知見はどれですか？",
                                                       "{} の主な主張をどう理解すべきですか？"};
constexpr std::array<std::string_view, 3> kChinese = {
    "{} 的核心结论是什么？", "{} 中有哪些关键数据和结论？", "如何理解 {} 里的主要观点？"};

// The set covers the ASCII quotes, the curly double quotes and the corner brackets. Curly single
// quotes are not in it and stay in the text.
bool is_quote(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u201C' || c == U'\u201D' || c == U'\u300C' ||
         c == U'\u300D' || c == U'\u300E' || c == U'\u300F';
}

// `text` without quote characters at either end (white space is not trimmed again).
std::string_view strip_quotes(std::string_view text) {
  // Each end is stripped on its own, so an unpaired quote goes too.
  while (!text.empty()) {
    const DecodedChar c = decode_utf8_at(text, 0);
    if (!is_quote(c.value)) break;
    text.remove_prefix(c.length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const DecodedChar c = decode_utf8_at(text, start);
    // The decoded character must reach exactly to the end of the text, otherwise malformed
    // trailing bytes would be cut off with it. For a closing curly quote, E2 80 9D, `start` steps
    // back two bytes to E2, the length is 3, and all three bytes go.
    if (start + c.length != text.size() || !is_quote(c.value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// A line that ends in a colon introduces the questions ("Here are three questions you could
// ask:", "以下是三个问题：") and is none itself.
bool is_lead_in(std::string_view line) {
  // Stripping quotes can expose a trailing space, as in "Questions: " taken out of its quotes, so
  // the colon is looked for after trimming.
  const std::string_view text = trim_white_space(line);
  return text.ends_with(':') || text.ends_with("\uFF1A");
}

std::string fill_template(std::string_view pattern, std::string_view stem) {
  std::string out;
  // Copying byte by byte is sound for UTF-8, because a brace byte never occurs inside a multi-byte
  // character. The inserted stem is not scanned again, so a "{}" in a document name stays literal.
  for (size_t pos = 0; pos < pattern.size();) {
    if (pattern.substr(pos, 2) == "{}") {
      out += stem;
      pos += 2;
    } else {
      out.push_back(pattern[pos++]);
    }
  }
  return out;
}

// The first passage of the question's evidence scores at least 0.45.
bool passes_retrieval(store::AppState& state, std::string_view kb_id, const std::string& question,
                      uint64_t top_k) {
  // A retrieval error counts as not passing: it costs one question, not the whole command. The
  // emptiness test has to come before front().
  Result<retrieval::RetrievedEvidence> found =
      retrieval::retrieve_evidence(state, question, question, kb_id, top_k);
  return found.ok() && !found->evidence.empty() &&
         found->evidence.front().score >= kStarterMinScore;
}

// The model's reply text, or nothing when no model can be called or every attempt failed.
std::optional<std::string> ask_model(store::AppState& state, const ModelCfg& model,
                                     const std::string& user_prompt,
                                     const StarterOptions& options) {
  if (trim_white_space(model.api_key).empty()) return std::nullopt;
  std::optional<GatewayTarget> gateway;
  // Gateway mode takes its address from the state and ignores model.endpoint; only the direct mode
  // needs a non-blank endpoint.
  if (is_gateway_mode(model)) {
    std::string base_url = store::gateway_base_url(state);
    if (base_url.empty()) return std::nullopt;
    gateway = GatewayTarget{std::move(base_url),
                            load_payload_secret(state, MarkedLock::kTakeOver).value_or("")};
  } else if (trim_white_space(model.endpoint).empty()) {
    return std::nullopt;
  }
  net::ProxyResolver& resolver =
      options.resolver != nullptr ? *options.resolver : net::process_proxy_resolver();
  Result<http::Client> client = net::build_llm_http_client(model.proxy, resolver);
  if (!client.ok()) return std::nullopt;

  // Pieces are appended here across attempts and the text is never cleared in between. delta_sent
  // is shared with the loop by pointer to tell it that text has already arrived.
  std::string reply;
  bool delta_sent = false;
  const DeltaHandler on_delta = [&](std::string_view piece) {
    delta_sent = true;
    reply += piece;
  };
  // Constant false: the loop and the call take a cancel flag, but nothing cancels this request.
  const std::atomic<bool> own_cancel{false};
  const int64_t first_token = effective_first_token_timeout(model);

  AttemptLoop loop;
  loop.start = Clock::now();
  // The deadline is fixed once, before the first attempt, so retries share one total time instead
  // of each getting a new one.
  loop.deadline = loop.start + std::chrono::seconds(effective_total_timeout(model));
  loop.cancel = &own_cancel;
  loop.delta_sent = &delta_sent;
  loop.backoff_step = options.limits.backoff_step;
  // The lambda and the call hold pointers to locals of this function, which is sound because
  // run_attempt_loop finishes before they go out of scope.
  loop.attempt = [&] {
    ProviderCallInput call;
    call.start = loop.start;
    call.first_token_timeout_seconds = first_token;
    call.client = &*client;
    call.model = &model;
    call.system_prompt = kStarterSystemPrompt;
    call.user_prompt = user_prompt;
    call.cancel = &own_cancel;
    call.on_delta = &on_delta;
    call.gateway = gateway ? &*gateway : nullptr;
    call.limits = options.limits;
    return llm_call_stream(call);
  };
  const AttemptLoopEnd end = run_attempt_loop(loop);
  // Without an outcome, partial text already in `reply` is dropped.
  if (!end.outcome) return std::nullopt;
  return reply;
}

}  // namespace

const std::array<std::string_view, 3>& starter_templates(std::string_view lang) {
  // The match is exact, so "EN" and "en-US" get the Chinese templates.
  if (lang == "en") return kEnglish;
  if (lang == "ja") return kJapanese;
  return kChinese;
}

std::string_view name_stem(std::string_view name) {
  // A leading dot counts as well: ".env" has an empty stem.
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string starter_user_prompt(const std::vector<std::pair<std::string, std::string>>& samples) {
  std::string prompt;
  size_t number = 0;
  for (const auto& [name, excerpt] : samples) {
    std::string flat = excerpt;
    // Only line feeds are replaced, so "\r\n" becomes "\r ".
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    prompt += "\n\n[" + std::to_string(++number) + "] " + name + "\n" + flat;
  }
  return prompt;
}

std::vector<std::string> starter_candidates(std::string_view reply) {
  std::vector<std::string> out;
  size_t begin = 0;
  // The limit counts accepted lines only; a skipped line uses up no place.
  while (begin < reply.size() && out.size() < kMaxStarterQuestions) {
    size_t end = reply.find('\n', begin);
    const bool last = end == std::string_view::npos;
    if (last) end = reply.size();
    std::string_view line = reply.substr(begin, end - begin);
    // A carriage return is removed only as part of "\r\n". For "a\r\nb" the first `end` is 2, the
    // line becomes "a" and `begin` moves to 3.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    begin = last ? reply.size() : end + 1;

    const std::string candidate(strip_quotes(conversations::clean_question_line(line)));
    // Length is measured after cleaning and in characters, not bytes: "2. Why?" shrinks to the 4
    // characters of "Why?" and is dropped.
    if (count_chars(candidate) < kMinQuestionChars || is_lead_in(candidate)) continue;
    if (std::find(out.begin(), out.end(), candidate) != out.end()) continue;
    out.push_back(candidate);
  }
  return out;
}

Result<std::vector<std::string>> starter_questions_body(store::AppState& state,
                                                        std::string_view kb_id,
                                                        const ModelCfg& model,
                                                        std::string_view lang,
                                                        const StarterOptions& options) {
  TESS_ASSIGN_OR_RETURN(const conversations::StarterContext material,
                        conversations::starter_context(state, kb_id));
  // Without names there is nothing to ask about or to fill a template with, so this returns before
  // the cache and the model are touched.
  if (material.names.empty()) return std::vector<std::string>();
  const std::string key = conversations::starter_cache_key(kb_id);
  if (auto cached = conversations::read_starter_cache(state, key, material.sig)) return *cached;

  std::vector<std::pair<std::string, std::string>> samples;
  for (const conversations::StarterSample& s : material.samples) {
    samples.emplace_back(s.doc_name, s.excerpt);
  }
  std::vector<std::string> kept;
  if (std::optional<std::string> reply =
          ask_model(state, model, starter_user_prompt(samples), options)) {
    for (const std::string& candidate : starter_candidates(*reply)) {
      // The gate reads only the first passage's score, here as in the template loop, though the
      // two ask for different numbers of passages.
      if (passes_retrieval(state, kb_id, candidate, 3)) kept.push_back(candidate);
    }
  }

  const auto& templates = starter_templates(lang);
  const size_t names = material.names.size();
  // Template and name advance together. With two names the order is template 0 with name 0, 1 with
  // 1, 2 with 0, then 0 with 1, so early picks vary in both wording and document.
  for (size_t i = 0; i < 3 * names && kept.size() < kMaxStarterQuestions; ++i) {
    const std::string candidate =
        fill_template(templates[i % 3], name_stem(material.names[i % names]));
    // Names such as "a.md" and "a.pdf" share a stem and yield the same question; checking for
    // repeats first also saves a retrieval.
    if (std::find(kept.begin(), kept.end(), candidate) != kept.end()) continue;
    if (passes_retrieval(state, kb_id, candidate, 1)) kept.push_back(candidate);
  }

  // An empty list is not cached, so the next call tries again.
  if (kept.empty()) return kept;
  Json entry = Json::object();
  entry["q"] = kept;
  entry["sig"] = material.sig;
  // A failed write fails the whole call, even though the questions are ready.
  TESS_TRY(conversations::write_starter_cache(state, key, entry));
  return kept;
}

Result<std::vector<std::string>> starter_questions(store::AppState& state, std::string kb_id,
                                                   ModelCfg model, std::string lang) {
  return starter_questions_body(state, kb_id, model, lang, StarterOptions{});
}

}  // namespace tess::llm
