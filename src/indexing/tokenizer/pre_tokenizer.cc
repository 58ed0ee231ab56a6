/*
 * Cuts a text segment into words by running a list of steps, built from JSON, over a pair of word
 * buffers. A buffer holds one text and a list of byte ranges into it, so a step can rewrite the
 * text as well as cut it. The segment starts as a single word; a step reads the words of one
 * buffer and writes the other, and the two are then swapped. A flag on a word records that it
 * begins where the segment's origin was, and a cut passes it on only to the part at the word's
 * first byte.
 */
#include "indexing/tokenizer/pre_tokenizer.h"

#include <algorithm>
#include <cstring>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "indexing/tokenizer/json_fields.h"
#include "indexing/tokenizer/text_pattern.h"

namespace tess::indexing {

// One step: splits every word of `in` further into `out` (cleared by the caller).
class PreTokenizer::Step {
 public:
  virtual ~Step() = default;
  virtual Status apply(const Words& in, Words& out) const = 0;
};

namespace {

using Step = PreTokenizer::Step;
using Steps = std::vector<std::shared_ptr<const Step>>;
using Range = Words::Range;

// Appends `piece` to out.text as one new word.
void push_word(Words& out, std::string_view piece, bool at_origin) {
  // Ranges hold 32-bit byte offsets rather than pointers, so they stay right when the text grows
  // and moves.
  const uint32_t begin = static_cast<uint32_t>(out.text.size());
  out.text.append(piece);
  out.ranges.push_back({begin, static_cast<uint32_t>(out.text.size()), at_origin});
}

// Splits on Unicode White_Space, dropping it.
class WhitespaceSplitStep final : public Step {
 public:
  Status apply(const Words& in, Words& out) const override {
    for (const Range& r : in.ranges) {
      const std::string_view w = in.word(r);
      // npos means that no word is open.
      size_t start = std::string_view::npos;
      size_t pos = 0;
      while (pos < w.size()) {
        const unsigned char b = static_cast<unsigned char>(w[pos]);
        // An ASCII byte is its own code point, so only bytes from 0x80 up need the decoder.
        DecodedChar c{b, 1};
        if (b >= 0x80) c = decode_utf8_at(w, pos);
        if (is_white_space(c.value)) {
          if (start != std::string_view::npos) {
            // For " a" from a segment at the origin, the word "a" starts at 1 and so does not
            // count as being at the origin.
            push_word(out, w.substr(start, pos - start), r.at_origin && start == 0);
            start = std::string_view::npos;
          }
        } else if (start == std::string_view::npos) {
          start = pos;
        }
        pos += c.length;
      }
      // A word that runs to the end has no white space after it to close it.
      if (start != std::string_view::npos) {
        push_word(out, w.substr(start), r.at_origin && start == 0);
      }
    }
    return ok_status();
  }
};

// kFirst prepends only to a word whose at_origin flag is set.
enum class Prepend { kAlways, kFirst, kNever };

// Replaces each blank with the marker, puts the marker before a word that lacks it (as the
// scheme says) and, when `split`, cuts before every marker.
class MetaspaceStep final : public Step {
 public:
  MetaspaceStep(std::string replacement, Prepend prepend, bool split)
      : marker_(std::move(replacement)), prepend_(prepend), split_(split) {}

  Status apply(const Words& in, Words& out) const override {
    for (const Range& r : in.ranges) {
      const std::string_view w = in.word(r);
      const uint32_t begin = static_cast<uint32_t>(out.text.size());
      const bool prepend =
          prepend_ == Prepend::kAlways || (prepend_ == Prepend::kFirst && r.at_origin);
      // The blank a word may start with becomes the marker, so it counts as one.
      const bool marked = w.starts_with(marker_) || w.starts_with(' ');
      // Words are cut where a blank was, noted while the blanks are replaced; a word that
      // held the marker itself is cut in a second pass below.
      const bool cut_here = split_ && !marker_.empty() && w.find(marker_) == std::string_view::npos;
      const size_t m = marker_.size();
      // Sized for the worst case, a prepended marker and a blank at each byte, so the loop can
      // write without checks. "a b" with a 3-byte marker gets 3 + 3 * 3 = 12 bytes and uses 8 when
      // prepended. The max keeps room for ordinary bytes when the marker is empty.
      out.text.resize(begin + m + w.size() * std::max<size_t>(m, 1));
      // Valid only while out.text is not resized; the next resize comes after the last write
      // through it.
      char* const base = out.text.data();
      size_t o = begin;
      if (prepend && !marked) {
        std::memcpy(base + o, marker_.data(), m);
        o += m;
      }
      uint32_t start = begin;
      for (const char ch : w) {
        if (ch != ' ') {
          base[o++] = ch;
          continue;
        }
        // The test on o avoids an empty word when the blank comes first. "a  b" with a prepended
        // marker M gives "Ma", "M" and "Mb": the second blank closes a word made of the first
        // one's marker alone.
        if (cut_here && o > start) {
          out.ranges.push_back({start, static_cast<uint32_t>(o), r.at_origin && start == begin});
          start = static_cast<uint32_t>(o);
        }
        std::memcpy(base + o, marker_.data(), m);
        o += m;
      }
      // Drops the unused part of the estimate, so the next word begins right after this one.
      out.text.resize(o);
      if (cut_here) {
        if (o > start) {
          out.ranges.push_back({start, static_cast<uint32_t>(o), r.at_origin && start == begin});
        }
        continue;
      }
      const uint32_t end = static_cast<uint32_t>(out.text.size());
      // With no marker the blanks are simply removed, and a word made only of blanks ends up empty
      // and is left out.
      if (!split_ || marker_.empty()) {
        if (end > begin) out.ranges.push_back({begin, end, r.at_origin});
        continue;
      }
      const std::string_view t(out.text);
      // The search starts one byte in, so a marker at the very start opens the first word instead
      // of cutting before it. Markers written for blanks and those already in the text are treated
      // alike here.
      for (size_t pos = t.find(marker_, begin + 1); pos != std::string_view::npos && pos < end;
           pos = t.find(marker_, pos + marker_.size())) {
        if (pos > start)
          out.ranges.push_back({start, static_cast<uint32_t>(pos), r.at_origin && start == begin});
        start = static_cast<uint32_t>(pos);
      }
      // The last cut leaves the text from the final marker on, or the whole word when there was no
      // cut.
      if (end > start) out.ranges.push_back({start, end, r.at_origin && start == begin});
    }
    return ok_status();
  }

 private:
  std::string marker_;
  Prepend prepend_;
  bool split_;
};

enum class Behavior { kRemoved, kIsolated, kMergedWithPrevious, kMergedWithNext, kContiguous };

// One part of a word cut by a pattern: a match or the text between two matches.
struct Part {
  size_t begin = 0;
  size_t end = 0;
  bool match = false;
};

// Joins the parts as the behavior says; each is folded in after the part before it.
std::vector<Part> merge_parts(const std::vector<Part>& parts, Behavior behavior) {
  // For "a--b" with "-" as the match, the parts are "a", "-", "-", "b". kRemoved keeps "a" and
  // "b", kIsolated keeps the four as they are, kMergedWithPrevious gives "a-", "-", "b", and
  // kContiguous gives "a", "--", "b".
  std::vector<Part> kept;
  bool previous_match = false;
  for (const Part& p : parts) {
    switch (behavior) {
      case Behavior::kRemoved:
        if (!p.match) kept.push_back(p);
        break;
      case Behavior::kIsolated:
        kept.push_back(p);
        break;
      case Behavior::kMergedWithPrevious:
        // Only the first of several adjacent matches joins the text before it. A match at the
        // start of the word has nothing to join and stands alone.
        if (p.match && !previous_match && !kept.empty()) {
          kept.back().end = p.end;
        } else {
          kept.push_back(p);
        }
        break;
      case Behavior::kMergedWithNext:
        if (previous_match && !kept.empty()) {
          kept.back().end = p.end;
        } else {
          kept.push_back(p);
        }
        break;
      case Behavior::kContiguous:
        // The first part has no predecessor, so the emptiness test keeps back() from being called
        // on an empty vector.
        if (p.match == previous_match && !kept.empty()) {
          kept.back().end = p.end;
        } else {
          kept.push_back(p);
        }
        break;
    }
    previous_match = p.match;
  }
  return kept;
}

class SplitStep final : public Step {
 public:
  SplitStep(TextPattern pattern, Behavior behavior, bool invert)
      : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}

  Status apply(const Words& in, Words& out) const override {
    std::vector<Part> parts;
    for (const Range& r : in.ranges) {
      const std::string_view w = in.word(r);
      TESS_ASSIGN_OR_RETURN(std::vector<onig::Span> spans, pattern_.find_all(w));
      parts.clear();
      size_t prev = 0;
      for (const onig::Span& s : spans) {
        // With invert set, the text between the spans plays the role of the match. For "a-b" with
        // the span [1, 2) and no invert, the parts are [0, 1) text, [1, 2) match, [2, 3) text.
        if (s.begin > prev) parts.push_back({prev, s.begin, invert_});
        // An empty span gives no part of its own, yet it still ends the text before it: one at 1
        // in "ab" leaves [0, 1) and [1, 2).
        if (s.end > s.begin) parts.push_back({s.begin, s.end, !invert_});
        prev = s.end;
      }
      // Without spans prev is still 0, so the whole word becomes one part.
      if (prev < w.size()) parts.push_back({prev, w.size(), invert_});
      for (const Part& p : merge_parts(parts, behavior_)) {
        // Parts are offsets into w, which views the input buffer, so appending to out does not
        // disturb them.
        push_word(out, w.substr(p.begin, p.end - p.begin), r.at_origin && p.begin == 0);
      }
    }
    return ok_status();
  }

 private:
  TextPattern pattern_;
  Behavior behavior_;
  bool invert_;
};

Result<std::shared_ptr<const Step>> metaspace_step(const Json& def) {
  std::string replacement = "\xE2\x96\x81";  // U+2581
  if (const Json* r = find_field(def, "replacement"); r != nullptr) {
    if (!r->is_string()) return malformed("pre_tokenizer Metaspace replacement is not a string");
    replacement = r->get<std::string>();
  }
  Prepend prepend = Prepend::kAlways;
  if (const Json* scheme = find_field(def, "prepend_scheme"); scheme != nullptr) {
    const std::string s = scheme->is_string() ? scheme->get<std::string>() : "";
    if (s == "always") {
      prepend = Prepend::kAlways;
    } else if (s == "first") {
      prepend = Prepend::kFirst;
    } else if (s == "never") {
      prepend = Prepend::kNever;
    } else {
      return unsupported("pre_tokenizer Metaspace prepend_scheme " + scheme->dump());
    }
  } else {
    // add_prefix_space is read only when prepend_scheme is absent or null. It can select always or
    // never, but not first.
    TESS_ASSIGN_OR_RETURN(bool add_prefix,
                          bool_field(def, "add_prefix_space", true, "pre_tokenizer Metaspace"));
    prepend = add_prefix ? Prepend::kAlways : Prepend::kNever;
  }
  TESS_ASSIGN_OR_RETURN(bool split, bool_field(def, "split", true, "pre_tokenizer Metaspace"));
  return std::shared_ptr<const Step>(
      std::make_shared<MetaspaceStep>(std::move(replacement), prepend, split));
}

Result<std::shared_ptr<const Step>> split_step(const Json& def) {
  const Json* pattern = find_field(def, "pattern");
  if (pattern == nullptr) return malformed("pre_tokenizer Split has no \"pattern\"");
  TESS_ASSIGN_OR_RETURN(TextPattern p, TextPattern::from_json(*pattern, "pre_tokenizer Split"));
  TESS_ASSIGN_OR_RETURN(std::string name, string_field(def, "behavior", "pre_tokenizer Split"));
  Behavior behavior;
  if (name == "Removed") {
    behavior = Behavior::kRemoved;
  } else if (name == "Isolated") {
    behavior = Behavior::kIsolated;
  } else if (name == "MergedWithPrevious") {
    behavior = Behavior::kMergedWithPrevious;
  } else if (name == "MergedWithNext") {
    behavior = Behavior::kMergedWithNext;
  } else if (name == "Contiguous") {
    behavior = Behavior::kContiguous;
  } else {
    // A behavior of the wrong type is malformed, as string_field reports; a string that is not in
    // the list is unsupported.
    return unsupported("pre_tokenizer Split behavior " + name);
  }
  TESS_ASSIGN_OR_RETURN(bool invert, bool_field(def, "invert", false, "pre_tokenizer Split"));
  return std::shared_ptr<const Step>(std::make_shared<SplitStep>(std::move(p), behavior, invert));
}

Status add_steps(const Json& def, Steps& steps) {
  TESS_ASSIGN_OR_RETURN(std::string type, type_of(def, "pre_tokenizer"));
  if (type == "Sequence") {
    const Json* list = find_field(def, "pretokenizers");
    if (list == nullptr || !list->is_array()) {
      return malformed("pre_tokenizer Sequence has no \"pretokenizers\" list");
    }
    // A nested Sequence adds its steps to the same list, in reading order, so its depth has no
    // effect at run time.
    for (const Json& item : *list) TESS_TRY(add_steps(item, steps));
    return ok_status();
  }
  if (type == "WhitespaceSplit") {
    steps.push_back(std::make_shared<WhitespaceSplitStep>());
    return ok_status();
  }
  std::shared_ptr<const Step> step;
  if (type == "Metaspace") {
    TESS_ASSIGN_OR_RETURN(step, metaspace_step(def));
  } else if (type == "Split") {
    TESS_ASSIGN_OR_RETURN(step, split_step(def));
  } else {
    return unsupported("pre_tokenizer " + type);
  }
  steps.push_back(std::move(step));
  return ok_status();
}

}  // namespace

Result<PreTokenizer> PreTokenizer::from_json(const Json& def) {
  PreTokenizer p;
  // A null definition leaves no steps, and split then returns the segment as one word.
  if (!def.is_null()) TESS_TRY(add_steps(def, p.steps_));
  return p;
}

Status PreTokenizer::split(std::string_view segment, bool at_origin, Words& out,
                           Words& scratch) const {
  out.clear();
  // Returns after the clear, so an empty segment gives no words rather than one empty word.
  if (segment.empty()) return ok_status();
  // Room for a marker per blank and a word per few bytes, so the steps rarely grow them.
  for (Words* w : {&out, &scratch}) {
    w->text.reserve(segment.size() * 2 + 16);
    w->ranges.reserve(segment.size() / 4 + 4);
  }
  // Seeds the buffer with the whole segment, so the first step needs no special case.
  push_word(out, segment, at_origin);
  for (const auto& step : steps_) {
    // Steps append, so words left from the previous round or call must go first. out and scratch
    // must be two different objects, or this would erase the input.
    scratch.clear();
    TESS_TRY(step->apply(out, scratch));
    // After the swap the newest words are in out again, whatever the number of steps.
    std::swap(out, scratch);
  }
  return ok_status();
}

}  // namespace tess::indexing
