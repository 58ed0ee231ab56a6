#include "wrap/onig/onig.h"

#include <oniguruma.h>

#include <string>

#include "base/c_handle.h"
#include "base/shared_library.h"
#include "base/utf8.h"

namespace tess::onig {

namespace {

// Backtracking steps one search may take; tokenizer patterns on a few kilobytes of text
// stay far below it, a catastrophic pattern hits it within milliseconds.
constexpr unsigned long kRetryLimitInMatch = 1'000'000;

// The Oniguruma functions and tables the patterns use, resolved from libonig.so.5 when the
// first pattern is compiled (the tokenizer of the local embedder), so that a start never
// maps the library.
// clang-format off
#define TESS_ONIG_FUNCTIONS(X)                                                               \
  X(initialize) X(free) X(region_new) X(region_free) X(new_match_param)                      \
  X(free_match_param) X(initialize_match_param) X(set_retry_limit_in_match_of_match_param)   \
  X(search_with_param) X(error_code_to_str)
// clang-format on

struct OnigApi {
#define TESS_ONIG_MEMBER(name) decltype(&::onig_##name) name = nullptr;
  TESS_ONIG_FUNCTIONS(TESS_ONIG_MEMBER)
#undef TESS_ONIG_MEMBER
  decltype(&::onig_new) compile = nullptr;    // onig_new: "new" is no member name
  OnigEncoding utf8 = nullptr;                // ONIG_ENCODING_UTF8
  OnigSyntaxType** default_syntax = nullptr;  // where ONIG_SYNTAX_DEFAULT is kept
};

Status resolve_all(const SharedLibrary& library, OnigApi& table) {
#define TESS_ONIG_RESOLVE(name) TESS_TRY(library.resolve(table.name, "onig_" #name));
  TESS_ONIG_FUNCTIONS(TESS_ONIG_RESOLVE)
#undef TESS_ONIG_RESOLVE
  TESS_TRY(library.resolve(table.compile, "onig_new"));
  TESS_ASSIGN_OR_RETURN(void* utf8, library.find("OnigEncodingUTF8"));
  table.utf8 = static_cast<OnigEncoding>(utf8);
  TESS_ASSIGN_OR_RETURN(void* syntax, library.find("OnigDefaultSyntax"));
  table.default_syntax = static_cast<OnigSyntaxType**>(syntax);
  return ok_status();
}

// The error is "regex_unavailable: libonig.so.5 could not be loaded: ...".
Result<const OnigApi*> load_onig() {
  static const Result<OnigApi> loaded =
      load_table<OnigApi>("libonig.so.5", "regex_unavailable", &resolve_all);
  return table_of(loaded);
}

// The loaded table; only for code past ensure_initialized.
const OnigApi& lo() { return **load_onig(); }

void free_region(OnigRegion* region) { lo().region_free(region, 1); }

void free_regex(OnigRegex re) { lo().free(re); }
void free_match_param(OnigMatchParam* param) { lo().free_match_param(param); }

using RegexHandle = CHandle<OnigRegexType, free_regex>;
using RegionHandle = CHandle<OnigRegion, free_region>;
using MatchParamHandle = CHandle<OnigMatchParam, free_match_param>;

std::string error_text(int code, OnigErrorInfo* info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  const int n =
      info != nullptr ? lo().error_code_to_str(buf, code, info) : lo().error_code_to_str(buf, code);
  return std::string(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<size_t>(n) : 0);
}

// The library's tables are set up once for the process, before the first pattern.
Status ensure_initialized() {
  static const Result<bool> initialized = []() -> Result<bool> {
    TESS_TRY(load_onig());
    OnigEncoding encodings[] = {lo().utf8};
    const int rc = lo().initialize(encodings, 1);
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
  const int rc = lo().compile(&raw, bytes(pattern), bytes(pattern) + pattern.size(),
                              ONIG_OPTION_NONE, lo().utf8, *lo().default_syntax, &info);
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
  RegionHandle region{lo().region_new()};
  MatchParamHandle param{lo().new_match_param()};
};

Result<std::optional<Span>> search_with(OnigRegex re, SearchState& state, std::string_view text,
                                        size_t from) {
  if (from > text.size()) return std::optional<Span>();
  if (!state.region || !state.param) return Error::text("out of memory");
  lo().initialize_match_param(state.param.get());
  lo().set_retry_limit_in_match_of_match_param(state.param.get(), kRetryLimitInMatch);
  const OnigUChar* start = bytes(text);
  const OnigUChar* end = start + text.size();
  const int rc = lo().search_with_param(re, start, end, start + from, end, state.region.get(),
                                        ONIG_OPTION_NONE, state.param.get());
  if (rc == ONIG_MISMATCH) return std::optional<Span>();
  if (rc < 0) return Error::text(error_text(rc, nullptr));
  return std::optional<Span>(
      Span{static_cast<size_t>(state.region->beg[0]), static_cast<size_t>(state.region->end[0])});
}

}  // namespace

Result<std::optional<Span>> Regex::search_valid(std::string_view text, size_t from) const {
  SearchState state;
  return search_with(impl_->re.get(), state, text, from);
}

Result<std::vector<Span>> Regex::find_all(std::string_view text) const {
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
    pos = m->end + 1;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return spans;
}

}  // namespace tess::onig
