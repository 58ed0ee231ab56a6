#include "retrieval/evidence_selection.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/utf8.h"
#include "retrieval/text_classes.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {
namespace {

constexpr double kFlat = 1e-6;
// The scale that turns a median absolute deviation into a standard deviation estimate.
constexpr double kMadScale = 1.4826;
// Below this remaining budget no further passage is tried.
constexpr uint64_t kMinRemaining = 224;
// A cut passage must keep more characters than this.
constexpr size_t kMinCutChars = 299;
// A summary fill passage must reach this share of the best pick of another document.
constexpr double kSummaryRivalFactor = 1.3;

bool is_sentence_end(char32_t c) {
  return c == '\n' || c == '!' || c == '.' || c == ';' || c == '?' || c == 0xFF01 || c == 0xFF1B ||
         c == 0xFF1F || c == 0x3002;
}

// Four times the token estimate of one character: 1 for most, 3 for a CJK ideograph.
uint64_t quarter_tokens(char32_t c) { return is_cjk_ideograph(c) ? 3 : 1; }

uint64_t tokens_of_quarters(uint64_t quarters) { return (quarters + 3) / 4; }

// The shingles of passage_shingles, each packed into one integer (up to three code points of
// 21 bits each, in order, so distinct shingles never share one), sorted and without repeats:
// the redundancy test counts what the sets of texts would count, without a string per shingle.
std::vector<uint64_t> packed_shingles(std::string_view text) {
  std::vector<char32_t> kept;
  kept.reserve(text.size());
  for (char32_t c : code_points(icu::to_lower(text))) {
    if (is_cjk_ideograph(c) || is_alphanumeric(c)) kept.push_back(c);
  }
  // A one-character shingle keeps a mark above the code point, so it never equals a
  // three-character one.
  constexpr uint64_t kSingle = uint64_t{1} << 63;
  std::vector<uint64_t> out;
  if (kept.size() >= 3) {
    out.reserve(kept.size() - 2);
    for (size_t i = 0; i + 3 <= kept.size(); ++i) {
      out.push_back(uint64_t{kept[i]} << 42 | uint64_t{kept[i + 1]} << 21 | kept[i + 2]);
    }
  } else {
    for (char32_t c : kept) out.push_back(kSingle | c);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

double similarity(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  if (a.empty() && b.empty()) return 1;
  if (a.empty() || b.empty()) return 0;
  size_t shared = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

bool ords_adjacent(int64_t a, int64_t b) {
  const uint64_t distance = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                                  : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return distance < 2;
}

struct Admitted {
  size_t pos;
  std::vector<uint64_t> shingles;
  size_t kept_chars;
  bool cut;
};

}  // namespace

double median_f64(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  if (values.size() % 2 == 1) return values[mid];
  return (values[mid - 1] + values[mid]) / 2.0;
}

uint64_t estimate_passage_tokens(std::string_view text) {
  uint64_t quarters = 0;
  for (char32_t c : code_points(text)) quarters += quarter_tokens(c);
  return tokens_of_quarters(quarters);
}

std::unordered_set<std::string> passage_shingles(std::string_view text) {
  std::u32string kept;
  for (char32_t c : code_points(icu::to_lower(text))) {
    if (is_cjk_ideograph(c) || is_alphanumeric(c)) kept.push_back(c);
  }
  std::unordered_set<std::string> out;
  const std::u32string_view view(kept);
  if (kept.size() >= 3) {
    for (size_t i = 0; i + 3 <= kept.size(); ++i) out.insert(utf8_of(view.substr(i, 3)));
  } else {
    for (size_t i = 0; i < kept.size(); ++i) out.insert(utf8_of(view.substr(i, 1)));
  }
  return out;
}

std::vector<SelectedPassage> select_evidence(std::span<const EvidenceCandidate> candidates,
                                             const SelectionParams& p, SelectionTrace* trace) {
  // 1. Order and normalise.
  const size_t n = candidates.size();
  if (n == 0) return {};
  std::vector<const EvidenceCandidate*> s;
  s.reserve(n);
  for (const EvidenceCandidate& c : candidates) s.push_back(&c);
  std::stable_sort(s.begin(), s.end(), [](const EvidenceCandidate* a, const EvidenceCandidate* b) {
    return a->score > b->score;
  });
  const double top = s[0]->score;
  double lo = top;
  double hi = top;
  for (const EvidenceCandidate* c : s) {
    lo = std::min(lo, c->score);
    hi = std::max(hi, c->score);
  }
  if (hi <= kFlat) return {};
  const bool flat = hi - lo <= kFlat;
  std::vector<double> w(n);
  std::vector<double> len(n);
  std::vector<std::u32string> chars(n);
  for (size_t i = 0; i < n; ++i) {
    w[i] = flat ? 1.0 : std::clamp((s[i]->score - lo) / (hi - lo), 0.0, 1.0);
    chars[i] = code_points(s[i]->text);
    len[i] = static_cast<double>(chars[i].size());
  }

  // 2. Bounds.
  const size_t m = std::max<size_t>(1, std::min(n, p.min_keep));
  const size_t big_m = std::min(n, std::max(std::min(p.keep_limit, p.max_count), m));

  // 3. Gap cut-off: before the first unusually large drop of the score curve.
  size_t g = n;
  if (n == 1) {
    g = 1;
  } else {
    std::vector<double> drops(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) drops[i] = std::max(w[i] - w[i + 1], 0.0);
    const double med = median_f64(drops);
    std::vector<double> deviations(drops.size());
    for (size_t i = 0; i < drops.size(); ++i) deviations[i] = std::abs(drops[i] - med);
    const double threshold = med + p.gap_factor * kMadScale * median_f64(deviations);
    for (size_t k = m; k <= n - 1; ++k) {
      if (drops[k - 1] > threshold && drops[k - 1] > 0) {
        g = k;
        break;
      }
    }
  }

  // 4. Quality cut-off on length-adjusted scores.
  size_t q = n;
  {
    const double median_len = std::max(median_f64(len), 1.0);
    std::vector<double> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = w[i] / (p.length_weight * len[i] / median_len + 1);
    double mean = 0;
    for (size_t i = 0; i < m; ++i) mean += a[i];
    mean /= static_cast<double>(m);
    if (mean > 0) {
      for (size_t i = m; i < n; ++i) {
        if (a[i] < p.quality_ratio * mean) {
          q = i;
          break;
        }
      }
    }
  }

  // 5. Floor cut-off.
  size_t f = 0;
  for (size_t i = 0; i < n; ++i) {
    if (w[i] >= p.score_floor) f = i + 1;
  }
  f = std::max(f, m);

  // 6. The cut.
  size_t cut;
  if (n < p.min_keep) {
    cut = n;
  } else if (flat) {
    cut = m;
  } else if (top < 0.25) {
    cut = big_m;
  } else {
    cut = std::clamp(std::min({g, q, f}), m, big_m);
  }

  // 7. Diversity pass: one first passage per document.
  std::vector<size_t> picks;
  std::set<std::string_view> picked_docs;
  for (size_t i = 0; i < cut; ++i) {
    if (picks.size() >= p.max_docs) break;
    if (picked_docs.insert(s[i]->doc_id).second) picks.push_back(i);
  }

  // 8. Coverage pass: reach further documents from below the cut.
  if (picks.size() < p.min_docs) {
    const size_t limit = std::min({p.min_docs, p.max_docs, big_m});
    for (size_t i = cut; i < n && picks.size() < limit; ++i) {
      if (picked_docs.insert(s[i]->doc_id).second) picks.push_back(i);
    }
  }

  // 9. Fill pass over the rest of the cut, best length-adjusted score first.
  std::vector<size_t> fill_order;
  {
    std::vector<bool> is_pick(n, false);
    for (size_t i : picks) is_pick[i] = true;
    for (size_t i = 0; i < cut; ++i) {
      if (!is_pick[i]) fill_order.push_back(i);
    }
  }
  std::vector<double> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = w[i] / (len[i] / 400.0 * p.length_weight + 1);
  std::stable_sort(fill_order.begin(), fill_order.end(),
                   [&](size_t x, size_t y) { return b[x] > b[y]; });
  std::vector<size_t> fill;
  std::map<std::string_view, size_t> fill_count;
  for (size_t i : fill_order) {
    const std::string_view doc = s[i]->doc_id;
    const size_t c = fill_count[doc];
    if (c + 1 >= p.max_per_doc) continue;
    if (p.query_class == QueryClass::kSummary && !picks.empty()) {
      double rival = 0;
      for (size_t j : picks) {
        if (s[j]->doc_id != doc) rival = std::max(rival, w[j]);
      }
      if (rival > 0 && rival * kSummaryRivalFactor > w[i]) continue;
    }
    fill.push_back(i);
    fill_count[doc] = c + 1;
  }

  // 10-11. Admission in try order: picks, then the fill.
  std::vector<size_t> tries = picks;
  tries.insert(tries.end(), fill.begin(), fill.end());
  std::vector<SelectionFate> fates;
  const auto mark = [&](size_t pos, SelectionFate why) {
    if (trace != nullptr) fates[pos] = why;
  };
  if (trace != nullptr) {
    fates.assign(n, SelectionFate::kBelowCut);
    for (size_t i = 0; i < cut; ++i) fates[i] = SelectionFate::kFillSkipped;
    for (size_t pos : tries) fates[pos] = SelectionFate::kBudgetSpent;
  }
  uint64_t remaining = p.token_budget;
  std::vector<Admitted> admitted;
  for (size_t pos : tries) {
    if (remaining <= kMinRemaining) break;
    const EvidenceCandidate& cand = *s[pos];
    bool neighbour = false;
    for (const Admitted& a : admitted) {
      const EvidenceCandidate& other = *s[a.pos];
      neighbour = neighbour || (other.doc_id == cand.doc_id && ords_adjacent(other.ord, cand.ord));
    }
    if (neighbour) {
      mark(pos, SelectionFate::kNeighbour);
      continue;
    }
    std::vector<uint64_t> shingles = packed_shingles(cand.text);
    bool redundant = false;
    for (const Admitted& a : admitted) {
      redundant = redundant || similarity(shingles, a.shingles) > p.max_similarity;
    }
    if (redundant) {
      mark(pos, SelectionFate::kRedundant);
      continue;
    }

    const std::u32string& text = chars[pos];
    const uint64_t cap = std::min(remaining, p.passage_token_cap);
    std::vector<uint64_t> prefix(text.size() + 1, 0);  // quarter tokens of the first k chars
    for (size_t i = 0; i < text.size(); ++i) prefix[i + 1] = prefix[i] + quarter_tokens(text[i]);
    const uint64_t whole = tokens_of_quarters(prefix.back());
    size_t kept = text.size();
    bool was_cut = false;
    uint64_t cost = whole;
    if (whole > cap) {
      // The estimate never shrinks as characters are added, so the fitting prefixes are
      // exactly the first ones.
      size_t k = 0;
      while (k < text.size() && tokens_of_quarters(prefix[k + 1]) <= cap) ++k;
      size_t k_sentence = k;
      for (size_t i = k; i > 0; --i) {
        if (is_sentence_end(text[i - 1])) {
          k_sentence = i;
          break;
        }
      }
      if (k_sentence <= kMinCutChars) {
        mark(pos, SelectionFate::kTooShort);
        continue;
      }
      kept = k_sentence;
      was_cut = true;
      cost = tokens_of_quarters(prefix[k_sentence]);
    }
    remaining = remaining > cost ? remaining - cost : 0;
    admitted.push_back({pos, std::move(shingles), kept, was_cut});
    mark(pos, SelectionFate::kAdmitted);
  }
  if (trace != nullptr) {
    *trace = SelectionTrace{
        m, big_m, g, q, f, cut, flat && n >= p.min_keep, !flat && n >= p.min_keep && top < 0.25,
        {}};
    trace->fates.reserve(n);
    for (size_t i = 0; i < n; ++i) trace->fates.emplace_back(std::string(s[i]->chunk_id), fates[i]);
  }

  // 12. In score order, whatever order they were tried in.
  std::sort(admitted.begin(), admitted.end(),
            [](const Admitted& x, const Admitted& y) { return x.pos < y.pos; });
  std::vector<SelectedPassage> out;
  out.reserve(admitted.size());
  for (const Admitted& a : admitted) {
    const EvidenceCandidate& c = *s[a.pos];
    out.push_back({std::string(c.chunk_id), std::string(c.doc_id), c.score, a.kept_chars, a.cut});
  }
  return out;
}

}  // namespace tess::retrieval
