#include "wrap/regex/regex.h"

#include <re2/re2.h>

#include <cstdlib>

#include "base/diag.h"

namespace tess::regex {

struct Pattern::Impl {
  explicit Impl(std::string_view pattern)
      : re(re2::StringPiece(pattern.data(), pattern.size()), options()) {}

  static RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    // Whole document parts go through these patterns; the default 8 MiB program budget
    // is for the compiled program only, the text size does not count against it.
    return o;
  }

  RE2 re;
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

Result<Pattern> Pattern::compile(std::string_view pattern) {
  auto impl = std::make_unique<Impl>(pattern);
  if (!impl->re.ok()) return Error::text(impl->re.error());
  return Pattern(std::move(impl));
}

Pattern Pattern::must_compile(std::string_view pattern) {
  Result<Pattern> p = compile(pattern);
  if (!p.ok()) {
    diag("regex", "bad built-in pattern " + std::string(pattern) + ": " + p.error().message());
    std::abort();
  }
  return std::move(p).value();
}

namespace {

// Runs one search from `pos`; fills `out` with the whole match and the groups.
bool search(const RE2& re, std::string_view text, size_t pos, std::vector<re2::StringPiece>& out) {
  const int n = re.NumberOfCapturingGroups() + 1;
  out.assign(static_cast<size_t>(n), re2::StringPiece());
  return re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED,
                  out.data(), n);
}

Match to_match(const std::vector<re2::StringPiece>& pieces) {
  Match m;
  m.whole = std::string_view(pieces[0].data(), pieces[0].size());
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].data() == nullptr) {
      m.groups.emplace_back(std::nullopt);
    } else {
      m.groups.emplace_back(std::string_view(pieces[i].data(), pieces[i].size()));
    }
  }
  return m;
}

// Where the next search starts after a match ending at `end`: an empty match moves on by
// one UTF-8 character so the walk always terminates.
size_t next_start(std::string_view text, size_t begin, size_t end) {
  if (end > begin) return end;
  size_t next = end + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  return next;
}

}  // namespace

void Pattern::for_each_match(std::string_view text,
                             const std::function<void(const Match&)>& on_match) const {
  std::vector<re2::StringPiece> pieces;
  size_t pos = 0;
  while (pos <= text.size() && search(impl_->re, text, pos, pieces)) {
    const size_t begin = static_cast<size_t>(pieces[0].data() - text.data());
    const size_t end = begin + pieces[0].size();
    on_match(to_match(pieces));
    pos = next_start(text, begin, end);
  }
}

std::optional<Match> Pattern::first_match(std::string_view text) const {
  std::vector<re2::StringPiece> pieces;
  if (!search(impl_->re, text, 0, pieces)) return std::nullopt;
  return to_match(pieces);
}

std::string Pattern::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  out.reserve(text.size());
  std::vector<re2::StringPiece> pieces;
  size_t pos = 0;
  size_t copied = 0;
  while (pos <= text.size() && search(impl_->re, text, pos, pieces)) {
    const size_t begin = static_cast<size_t>(pieces[0].data() - text.data());
    const size_t end = begin + pieces[0].size();
    out.append(text.substr(copied, begin - copied));
    out.append(replacement);
    copied = end;
    pos = next_start(text, begin, end);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tess::regex
