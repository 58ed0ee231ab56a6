/*
 * Reads a JSON pattern into either a literal or a compiled regular expression, then searches text
 * with it. Whether regex_ is set decides which search find_all runs; both return byte ranges of
 * the text.
 */
#include "indexing/tokenizer/text_pattern.h"

#include "base/json.h"
#include "indexing/tokenizer/json_fields.h"

namespace tess::indexing {

Result<TextPattern> TextPattern::from_json(const Json& pattern, std::string_view where) {
  TextPattern p;
  if (const Json* s = find_field(pattern, "String"); s != nullptr && s->is_string()) {
    p.literal_ = s->get<std::string>();
    return p;
  }
  if (const Json* r = find_field(pattern, "Regex"); r != nullptr && r->is_string()) {
    Result<onig::Regex> re = onig::Regex::compile(r->get<std::string>());
    if (!re.ok()) {
      return malformed(std::string(where) + " pattern does not compile: " + re.error().message());
    }
    p.regex_ = std::make_shared<const onig::Regex>(std::move(re).value());
    return p;
  }
  return malformed(std::string(where) + " pattern is neither {\"String\"} nor {\"Regex\"}");
}

Result<std::vector<onig::Span>> TextPattern::find_all(std::string_view text) const {
  if (regex_) {
    Result<std::vector<onig::Span>> spans = regex_->find_all(text);
    if (!spans.ok()) return Error::coded("tokenizer_regex", spans.error().message());
    return spans;
  }
  std::vector<onig::Span> spans;
  // Without this return the loop below would never advance, since an empty string is found again
  // at the same position.
  if (literal_.empty()) return spans;
  // The search resumes after each match, so "aa" in "aaaaa" gives 0-2 and 2-4.
  for (size_t pos = text.find(literal_); pos != std::string_view::npos;
       pos = text.find(literal_, pos + literal_.size())) {
    spans.push_back({pos, pos + literal_.size()});
  }
  return spans;
}

}  // namespace tess::indexing
