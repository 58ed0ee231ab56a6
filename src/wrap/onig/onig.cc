/*
 * Compiles patterns and searches UTF-8 text through the function table of Oniguruma, which is
 * loaded at run time. Regex::compile first runs ensure_initialized, so the searches and the
 * handles' release functions can read the table without checking again. search and find_all check
 * the text and then go through search_with, which keeps a match, no match and an error apart. What
 * a search changes lives in a SearchState, not in the Regex.
 */
#include "wrap/onig/onig.h"

#include <oniguruma.h>

#include <string>

#include "base/c_handle.h"
#include "base/utf8.h"
#include "wrap/onig/internal/onig_api.h"

namespace tess::onig {

namespace {

using internal::load_oniguruma;
using internal::oniguruma;

// Backtracking steps one search may take; tokenizer patterns on a few kilobytes of text
// stay far below it, a catastrophic pattern hits it within milliseconds.
constexpr unsigned long kRetryLimitInMatch = 1'000'000;

// The 1 frees the region itself along with its offset arrays.
void free_region(OnigRegion* region) { oniguruma().region_free(region, 1); }

void free_regex(OnigRegex re) { oniguruma().free(re); }
void free_match_param(OnigMatchParam* param) { oniguruma().free_match_param(param); }

using RegexHandle = CHandle<OnigRegexType, free_regex>;
using RegionHandle = CHandle<OnigRegion, free_region>;
using MatchParamHandle = CHandle<OnigMatchParam, free_match_param>;

// Some compile errors quote the offending part of the pattern, which the library takes from info;
// callers without such details pass null.
std::string error_text(int code, OnigErrorInfo* info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  const int n = info != nullptr ? oniguruma().error_code_to_str(buf, code, info)
                                : oniguruma().error_code_to_str(buf, code);
  return std::string(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<size_t>(n) : 0);
}

// The library's tables are set up once for the process, before the first pattern.
Status ensure_initialized() {
  // Runs once even when several threads compile their first pattern together. A failure is kept
  // too, so later calls return the same error without a new attempt.
  static const Result<bool> initialized = []() -> Result<bool> {
    // Has to come first, because oniguruma() dereferences the loaded table without looking for an
    // error.
    TESS_TRY(load_oniguruma());
    OnigEncoding encodings[] = {oniguruma().utf8};
    const int rc = oniguruma().initialize(encodings, 1);
    if (rc != ONIG_NORMAL) return Error::text(error_text(rc, nullptr));
    return true;
  }();
  if (!initialized.ok()) return initialized.error();
  return ok_status();
}

const OnigUChar* bytes(std::string_view text) {
  return reinterpret_cast<const OnigUChar*>(text.data());
}

}  // namespace

struct Regex::Impl {
  RegexHandle re;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
  TESS_TRY(ensure_initialized());
  OnigRegex raw = nullptr;
  OnigErrorInfo info{};
  const int rc =
      oniguruma().compile(&raw, bytes(pattern), bytes(pattern) + pattern.size(), ONIG_OPTION_NONE,
                          oniguruma().utf8, *oniguruma().default_syntax, &info);
  // Takes ownership before rc is looked at, so the error return needs no cleanup of its own.
  RegexHandle re(raw);
  if (rc != ONIG_NORMAL) return Error::text(error_text(rc, &info));
  auto impl = std::make_unique<Impl>();
  impl->re = std::move(re);
  return Regex(std::move(impl));
}

Result<std::optional<Span>> Regex::search(std::string_view text, size_t from) const {
  if (!is_valid_utf8(text)) return Error::text("invalid UTF-8 in the searched text");
  return search_valid(text, from);
}

namespace {

// The per-call state of a search, which keeps the compiled pattern shareable between threads.
struct SearchState {
  RegionHandle region{oniguruma().region_new()};
  MatchParamHandle param{oniguruma().new_match_param()};
};

Result<std::optional<Span>> search_with(OnigRegex re, SearchState& state, std::string_view text,
                                        size_t from) {
  // A start equal to the size is still searched, since a pattern such as "x*" can match the empty
  // end.
  if (from > text.size()) return std::optional<Span>();
  if (!state.region || !state.param) return Error::text("out of memory");
  oniguruma().initialize_match_param(state.param.get());
  // Has to follow the initialisation, which puts the default limits back.
  oniguruma().set_retry_limit_in_match_of_match_param(state.param.get(), kRetryLimitInMatch);
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  // The text is passed from its beginning and from only as the start position, so look-behind and
  // anchors still see what lies before it.
  const int rc = oniguruma().search_with_param(
      re, start, end, start + from, end, state.region.get(), ONIG_OPTION_NONE, state.param.get());
  // ONIG_MISMATCH is itself negative, so it is tested before the general error check.
  if (rc == ONIG_MISMATCH) return std::optional<Span>();
  if (rc < 0) return Error::text(error_text(rc, nullptr));
  // Group 0 is the whole match.
  return std::optional<Span>(
      Span{static_cast<size_t>(state.region->beg[0]), static_cast<size_t>(state.region->end[0])});
}

}  // namespace

Result<std::optional<Span>> Regex::search_valid(std::string_view text, size_t from) const {
  SearchState state;
  return search_with(impl_->re.get(), state, text, from);
}

Result<std::vector<Span>> Regex::find_all(std::string_view text) const {
  // One check covers the whole walk; calling search for each step would scan the full text again
  // for every match.
  if (!is_valid_utf8(text)) return Error::text("invalid UTF-8 in the searched text");
  std::vector<Span> spans;
  SearchState state;
  size_t pos = 0;
  while (pos <= text.size()) {
    TESS_ASSIGN_OR_RETURN(std::optional<Span> m, search_with(impl_->re.get(), state, text, pos));
    if (!m) break;
    spans.push_back(*m);
    if (m->end > m->begin) {
      pos = m->end;
      continue;
    }
    // For "x*" on "é" (two bytes) the match {0, 0} moves pos to 1, a continuation byte, and the
    // loop below to 2. After {2, 2} pos is 3, past the size, and the walk ends.
    pos = m->end + 1;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return spans;
}

}  // namespace tess::onig
