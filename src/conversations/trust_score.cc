/*
 * Turns one answer and its evidence into a score, a band and a behaviour. Citations are counted
 * first; five signals follow, and those that have a value are averaged by weight. Caps then lower
 * or zero the average, and a refusal overrides what the caps left. The band is chosen from the
 * unrounded score, and rounding comes last. A signal without a value still carries its facts, so
 * the record shows why it took no part.
 */
#include "conversations/trust_score.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "conversations/citations.h"
#include "conversations/refusal.h"
#include "conversations/trigrams.h"

namespace tess::conversations {
namespace {

// Only the first passages are compared with each other: at most 28 pairs.
constexpr size_t kOverlapPassages = 8;
// Applied after the average, so even an answer whose signals are all 1 scores 0.9.
constexpr double kScoreCeiling = 0.9;

double clamp01(double x) { return std::min(1.0, std::max(0.0, x)); }

// A signal's facts are stored as text, written once they are complete.
TrustSignal with_facts(TrustSignal s, const Json& facts) {
  s.facts = json_text(facts);
  return s;
}

// Writes a missing number as null, which keeps the key in the facts.
Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The largest Jaccard similarity between the trigram sets of the first passages; pairs
// whose union is empty are passed over.
double max_passage_overlap(const std::vector<TrustPassage>& passages) {
  const size_t n = std::min(passages.size(), kOverlapPassages);
  std::vector<TrigramSet> sets;
  sets.reserve(n);
  // Building the sets once lets all the pairs below reuse them.
  for (size_t i = 0; i < n; ++i) sets.push_back(char_trigrams(passages[i].snippet));
  double best = 0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      // Counting costs one lookup per key of the first set, so the smaller one goes first.
      const bool i_smaller = sets[i].size() <= sets[j].size();
      const TrigramSet& small = i_smaller ? sets[i] : sets[j];
      const TrigramSet& large = i_smaller ? sets[j] : sets[i];
      const size_t inter = trigram_intersection_count(small, large);
      // The union is the large set plus the keys found in the small one alone. For abcd and bcde
      // that is 2 + (2 - 1) = 3 with one shared key, a similarity of 1/3.
      const size_t uni = large.size() + (small.size() - inter);
      // Two snippets without kept characters would divide zero by zero; skipping the pair leaves
      // the maximum as it was.
      if (uni == 0) continue;
      best = std::max(best, static_cast<double>(inter) / static_cast<double>(uni));
    }
  }
  return best;
}

// Full coverage of a single passage is worth 0.88 and of two 0.94; from three on, coverage counts
// in full. One of two cited gives 0.5 * 0.94 = 0.47. Without passages the value stays unset.
TrustSignal citation_signal(const CitationStats& citations, size_t n) {
  TrustSignal s{"citation", std::nullopt, kCitationWeight, 0};
  Json facts = Json::object();
  if (n == 1) {
    s.value = citations.coverage * 0.88;
  } else if (n == 2) {
    s.value = citations.coverage * 0.94;
  } else if (n >= 3) {
    s.value = citations.coverage;
  }
  facts["cited"] = citations.valid;
  facts["evidence"] = static_cast<uint64_t>(n);
  facts["invalid"] = citations.invalid;
  facts["markers"] = citations.markers;
  return with_facts(std::move(s), facts);
}

// Share of strong matches, a neither-strong-nor-weak passage counting half.
double match_share(double strong, double weak, double n) {
  // The strong and weak counts come from the statistics and may add up to more than n, so the
  // remainder is held at zero. The caller must rule out n = 0. With one strong and one weak of
  // three, the share is (1 + 0.5) / 3 = 0.5.
  const double other = std::max(0.0, n - strong - weak);
  return (strong + 0.5 * other) / n;
}

TrustSignal retrieval_signal(const TrustInput& input) {
  TrustSignal s{"retrieval", std::nullopt, kRetrievalWeight, 0};
  Json facts = Json::object();
  const size_t n = input.passages.size();
  // Leaves the value unset, so the retrieval weight drops out of the average, and keeps the
  // divisions by n below from seeing zero.
  if (n == 0) {
    facts["mode"] = "none";
    facts["topCosine"] = nullptr;
    facts["topKeyword"] = nullptr;
    facts["strong"] = 0u;
    facts["weak"] = 0u;
    facts["pool"] = 0u;
    facts["estimated"] = false;
    return with_facts(std::move(s), facts);
  }
  const double nd = static_cast<double>(n);
  if (input.stats) {
    const retrieval::RetrievalStats& stats = *input.stats;
    std::optional<double> v;
    std::optional<double> k;
    // Maps 0.4 to 0 and 0.95 to 1, so a cosine of 0.7 becomes about 0.545. The keyword score on
    // the next line runs from 0.15 to 0.85 in the same way.
    if (stats.top_cosine) v = clamp01((*stats.top_cosine - 0.4) / 0.55);
    if (stats.top_keyword) k = clamp01((*stats.top_keyword - 0.15) / 0.7);
    double base = 0;
    // When both scores exist, disagreement costs up to 8 percent: the gap is cut off at 0.4, and 1
    // - 0.2 * 0.4 = 0.92. With neither score the base stays 0 and the match share alone can
    // contribute, at most 0.4.
    if (v && k) {
      base = (0.65 * *v + 0.35 * *k) * (1 - 0.2 * std::min(std::fabs(*v - *k), 0.4));
    } else if (v) {
      base = *v;
    } else if (k) {
      base = *k;
    }
    s.value = clamp01(0.6 * base + 0.4 * match_share(static_cast<double>(stats.strong),
                                                     static_cast<double>(stats.weak), nd));
    facts["mode"] = stats.mode;
    facts["topCosine"] = optional_number(stats.top_cosine);
    facts["topKeyword"] = optional_number(stats.top_keyword);
    facts["strong"] = stats.strong;
    facts["weak"] = stats.weak;
    facts["pool"] = stats.candidates;
    facts["estimated"] = false;
    return with_facts(std::move(s), facts);
  }
  // Without statistics the stored passage scores stand in for the retrieval scores.
  double top = 0;
  // Scores from 0.5 up to but not including 0.6 are neither strong nor weak and count half in the
  // match share.
  uint64_t strong = 0;
  uint64_t weak = 0;
  for (const TrustPassage& p : input.passages) {
    top = std::max(top, p.score);
    if (p.score >= 0.6) ++strong;
    if (p.score < 0.5) ++weak;
  }
  s.value = clamp01(0.6 * clamp01((top - 0.4) / 0.55) +
                    0.4 * match_share(static_cast<double>(strong), static_cast<double>(weak), nd));
  facts["mode"] = "stored";
  // The best stored score is recorded under the cosine key; the mode "stored" and the estimated
  // flag tell it apart from a measured one.
  facts["topCosine"] = top;
  facts["topKeyword"] = nullptr;
  facts["strong"] = strong;
  facts["weak"] = weak;
  facts["pool"] = static_cast<uint64_t>(n);
  facts["estimated"] = true;
  return with_facts(std::move(s), facts);
}

TrustSignal overlap_signal(const std::vector<TrustPassage>& passages) {
  TrustSignal s{"overlap", std::nullopt, kOverlapWeight, 0};
  Json facts = Json::object();
  // A single passage has nothing to overlap with, so the signal is left out of the average, not
  // counted as perfect.
  if (passages.size() < 2) {
    facts["maxOverlap"] = nullptr;
  } else {
    const double max_overlap = max_passage_overlap(passages);
    s.value = clamp01(1 - max_overlap);
    facts["maxOverlap"] = max_overlap;
  }
  facts["passages"] = static_cast<uint64_t>(passages.size());
  return with_facts(std::move(s), facts);
}

double generation_value(const TrustInput& input, size_t chars) {
  const size_t n = input.passages.size();
  // The early returns are ranked: a failure outweighs an empty answer, which outweighs a degraded
  // one. Below them each rule takes a minimum, so the lowest applicable limit wins: a short answer
  // from one passage gets 0.6, not 0.85.
  if (n == 0 || input.failed) return 0;
  if (chars == 0) return 0.1;
  if (input.degraded) return 0.35;
  double value = input.degraded_reason == "keyword_partial" ? 0.7 : 1.0;
  if (chars < 20) value = std::min(value, 0.6);
  // A latency of zero or less does not count as fast, and exactly 250 ms escapes the limit too.
  if (input.latency_ms > 0 && input.latency_ms < 250 && chars > 200) value = std::min(value, 0.8);
  if (n == 1) value = std::min(value, 0.85);
  if (n == 2) value = std::min(value, 0.92);
  return value;
}

TrustSignal generation_signal(const TrustInput& input) {
  TrustSignal s{"generation", std::nullopt, kGenerationWeight, 0};
  Json facts = Json::object();
  // White space counts here, so an answer of three blanks gets 0.6 as a short text and not 0.1;
  // apply_caps trims the answer and zeroes the score for it.
  const size_t chars = count_chars(input.answer);
  s.value = generation_value(input, chars);
  facts["failed"] = input.failed;
  facts["degraded"] = input.degraded;
  facts["reason"] = input.degraded_reason ? Json(*input.degraded_reason) : Json(nullptr);
  facts["chars"] = static_cast<uint64_t>(chars);
  facts["latencyMs"] = input.latency_ms;
  facts["model"] = input.model;
  facts["evidenceCount"] = static_cast<uint64_t>(input.passages.size());
  // Only a stopped answer carries the key, so every other record reads as it always did.
  if (input.stopped) facts["stopped"] = true;
  return with_facts(std::move(s), facts);
}

TrustSignal history_signal(const std::optional<FeedbackHistory>& history) {
  TrustSignal s{"history", std::nullopt, kHistoryWeight, 0};
  Json facts = Json::object();
  if (history) {
    // Adding one helpful rating and two ratings in total pulls small samples towards one half: 2
    // of 3 gives 3 / 5 = 0.6. The minimum bounds the value if helpful exceeds total.
    s.value = std::min(1.0, (history->helpful + 1.0) / (history->total + 2.0));
    facts["helpful"] = history->helpful;
    facts["total"] = history->total;
  } else {
    facts["available"] = false;
    facts["helpful"] = 0u;
    facts["total"] = 0u;
  }
  return with_facts(std::move(s), facts);
}

struct CapOutcome {
  std::vector<std::string> caps;
  bool hard = false;
  double score = 0;
};

CapOutcome apply_caps(const TrustInput& input, const CitationStats& citations, double score) {
  CapOutcome out{{}, false, score};
  const size_t n = input.passages.size();
  // A hard cap zeroes the score but does not stop the checks, so later ids are still collected.
  // The later limits take a minimum and cannot raise it again.
  auto hard = [&](const char* id) {
    out.caps.emplace_back(id);
    out.hard = true;
    out.score = 0;
  };
  auto limit = [&](const char* id, double ceiling) {
    out.caps.emplace_back(id);
    out.score = std::min(out.score, ceiling);
  };
  if (input.failed) hard("failed");
  if (trim_white_space(input.answer).empty()) hard("empty_answer");
  if (n == 0) hard("no_evidence");
  if (input.degraded) limit("degraded", 0.45);
  // Requires passages, so an answer without evidence is reported as no_evidence and not under both
  // ids.
  if (n > 0 && citations.valid == 0) limit("no_citations", 0.48);
  if (citations.invalid > 0) limit("invalid_citations", 0.45);
  if (input.stats) {
    const retrieval::RetrievalStats& stats = *input.stats;
    // One low score is enough, even beside a good one: a cosine of 0.8 with a keyword score of 0.1
    // is capped. An absent score does not trigger it.
    if ((stats.top_cosine && *stats.top_cosine < 0.35) ||
        (stats.top_keyword && *stats.top_keyword < 0.18)) {
      limit("weak_retrieval", 0.35);
    }
    if (n > 0 && static_cast<double>(stats.weak) / static_cast<double>(n) >= 0.6) {
      limit("mostly_weak_matches", 0.5);
    }
  }
  return out;
}

}  // namespace

TrustSnapshot score_trust(const TrustInput& input) {
  const size_t n = input.passages.size();
  TrustSnapshot out;
  out.citations = count_citations(input.answer, n);
  out.signals.push_back(citation_signal(out.citations, n));
  out.signals.push_back(retrieval_signal(input));
  out.signals.push_back(overlap_signal(input.passages));
  out.signals.push_back(generation_signal(input));
  out.signals.push_back(history_signal(input.history));

  double weights = 0;
  double sum = 0;
  for (const TrustSignal& s : out.signals) {
    // A signal without a value adds neither to the sum nor to the weights, so missing information
    // does not pull the score down.
    if (!s.value) continue;
    weights += s.weight;
    sum += *s.value * s.weight;
  }
  double score = 0;
  if (weights > 0) {
    score = sum / weights;
    for (TrustSignal& s : out.signals) {
      // Contributions are shares of the average before caps, so their sum can exceed the final
      // score.
      if (s.value) s.contribution = *s.value * s.weight / weights;
    }
  }

  CapOutcome capped = apply_caps(input, out.citations, score);
  out.caps = std::move(capped.caps);
  score = capped.score;
  // Checked after the caps so that "refusal" joins the ids already collected while its zero, band
  // and behaviour replace theirs.
  if (is_refusal(input.answer)) {
    out.caps.emplace_back("refusal");
    score = 0;
    out.band = "insufficient";
    out.behavior = "refuse";
  } else {
    score = std::clamp(score, 0.0, kScoreCeiling);
    // The band boundaries are inclusive at the bottom, which matters for capped scores: the
    // no_citations ceiling of 0.48 lands in partial, the 0.45 ceilings in weak. A hard cap
    // refuses, while a score that is merely low is flagged.
    if (score < 0.28 || capped.hard) {
      out.band = "insufficient";
      out.behavior = capped.hard ? "refuse" : "flag";
    } else if (score < 0.48) {
      out.band = "weak";
      out.behavior = "flag";
    } else if (score < 0.72) {
      out.band = "partial";
      out.behavior = "flag";
    } else {
      out.band = "supported";
      out.behavior = "answer";
    }
  }
  // Since the band is already chosen, 0.7196 is stored as 0.72 although its band is partial.
  out.score = std::round(score * 1000) / 1000;  // std::round rounds halves away from zero
  out.estimated = input.estimated;
  out.model = input.model;
  out.latency_ms = input.latency_ms;
  out.version = kTrustVersion;
  return out;
}

}  // namespace tess::conversations
