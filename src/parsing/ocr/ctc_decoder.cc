/*
 * Turns a recognition model's score matrix into text. The dictionary is loaded and checked once,
 * then best_path reduces each row of scores to its best class plus the space's probability, and
 * decode_path collapses that path into characters and infers missing spaces. A line read in
 * overlapping pieces takes the longer way: best_path for each piece, join_ctc_paths to merge them
 * in order, then decode_path once over the whole, so that repeats and gaps are judged across the
 * seams.
 */
#include "parsing/ocr/ctc_decoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "parsing/ocr/model_files.h"

namespace tess::parsing::ocr {
namespace {

const std::string kSpace = " ";

// Characters of the scripts that put spaces between words: Latin, Greek, Cyrillic and the
// rest below the CJK blocks, digits and their punctuation. Ideographs, kana, hangul and the
// full-width forms (U+2E80 and up) are never separated by an inferred space.
bool writes_spaces(char32_t c) { return c < 0x2E80 && !is_white_space(c); }

}  // namespace

Result<CtcDecoder> CtcDecoder::from_file(const std::filesystem::path& path, std::string placeholder,
                                         int64_t blank) {
  TESS_ASSIGN_OR_RETURN(const std::string bytes, read_model_file(path));
  std::vector<std::string> entries;
  size_t start = 0;
  // A final line feed leaves start at the end of the bytes and adds no entry, so "a\nb\n" gives
  // two. An empty line elsewhere is kept as an entry, because an entry's position decides its
  // class.
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    entries.push_back(std::move(line));
    start = end + 1;
  }
  return from_entries(std::move(entries), std::move(placeholder), blank);
}

Result<CtcDecoder> CtcDecoder::from_entries(std::vector<std::string> entries,
                                            std::string placeholder, int64_t blank) {
  if (entries.empty()) return Error::text("the dictionary has no entries");
  if (blank < 0) return Error::text("the blank class must not be negative");
  // The views point into entries, so the strings must stay unchanged while the set is in use; they
  // are moved on only after the loop.
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!seen.insert(entries[i]).second) {
      return Error::text("duplicate dictionary entry \"" + entries[i] + "\" on line " +
                         std::to_string(i + 1));
    }
  }
  CtcDecoder decoder(std::move(entries), std::move(placeholder), blank);
  decoder.spaced_.reserve(decoder.entries_.size());
  for (size_t i = 0; i < decoder.entries_.size(); ++i) {
    const std::string& entry = decoder.entries_[i];
    if (entry == kSpace) decoder.space_entry_ = i;
    // Only the entry's first code point decides. The " " entry itself counts as not spaced, so no
    // inferred space is put beside a real one.
    decoder.spaced_.push_back(!entry.empty() && writes_spaces(decode_utf8_at(entry, 0).value));
  }
  return decoder;
}

// The blank takes a class number but no entry, so classes above it shift down by one: with blank
// 0, class 1 is entry 0. Must not be called for the blank itself, which would map to an entry.
const std::string& CtcDecoder::piece(int64_t c, int64_t classes) const {
  const int64_t index = c > blank_ ? c - 1 : c;
  if (index < static_cast<int64_t>(entries_.size())) return entries_[static_cast<size_t>(index)];
  if (c == space_class(classes)) return kSpace;
  return placeholder_;
}

int64_t CtcDecoder::space_class(int64_t classes) const {
  if (space_entry_) {
    const auto entry = static_cast<int64_t>(*space_entry_);
    // The inverse of the shift in piece(): with blank 0, entry 5 is class 6.
    return entry >= blank_ ? entry + 1 : entry;
  }
  // Models trained with a space class carry it after the dictionary's entries.
  if (classes == static_cast<int64_t>(entries_.size()) + 2) return classes - 1;
  return -1;
}

bool CtcDecoder::spaced(int64_t c) const {
  const int64_t index = c > blank_ ? c - 1 : c;
  // The lower bound matters: decode_path passes -1 before anything has been emitted, which keeps a
  // line from starting with an inferred space. A space class after the entries falls past the
  // upper bound.
  return index >= 0 && index < static_cast<int64_t>(spaced_.size()) &&
         spaced_[static_cast<size_t>(index)];
}

Result<std::vector<CtcStep>> CtcDecoder::best_path(std::span<const float> scores, int64_t steps,
                                                   int64_t classes) const {
  if (steps < 0 || classes <= 0 || blank_ >= classes) {
    return Error::text("cannot decode " + std::to_string(steps) + " steps of " +
                       std::to_string(classes) + " classes");
  }
  // The row pointers below rely on this exact match; nothing checks them again.
  if (static_cast<uint64_t>(steps) * static_cast<uint64_t>(classes) != scores.size()) {
    return Error::text("the scores hold " + std::to_string(scores.size()) + " values, not " +
                       std::to_string(steps) + " x " + std::to_string(classes));
  }
  // Only rows of probabilities (a model that ends in a softmax) say how likely the space is;
  // the first row tells which kind the model gives.
  const bool probabilities =
      steps > 0 &&
      std::fabs(std::accumulate(scores.begin(), scores.begin() + classes, 0.0) - 1.0) < 0.01;
  // Without probabilities the space stays at -1 and each step records 0, which is below
  // kGapSpaceProbability, so decode_path infers no spaces.
  const int64_t space = probabilities ? space_class(classes) : -1;
  std::vector<CtcStep> path(static_cast<size_t>(steps));
  for (int64_t t = 0; t < steps; ++t) {
    const float* row = scores.data() + t * classes;
    int64_t best = 0;
    for (int64_t c = 1; c < classes; ++c) {
      if (row[c] > row[best]) best = c;
    }
    path[static_cast<size_t>(t)] = {best, space >= 0 ? row[space] : 0.0f};
  }
  return path;
}

std::string CtcDecoder::decode_path(std::span<const CtcStep> path, int64_t classes) const {
  std::string text;
  // Starting from the blank lets the first character through even though nothing precedes it.
  int64_t previous = blank_;
  int64_t last_emitted = -1;
  // The space class's highest probability over the blank steps since the last emitted piece.
  float gap_space = 0.0f;
  for (const CtcStep& step : path) {
    if (step.best == blank_) {
      gap_space = std::max(gap_space, step.space);
    } else if (step.best != previous) {
      // For the path A, blank, A the text is "A A" if the blank step gave the space 0.03, and "AA"
      // if it gave 0.001.
      if (gap_space >= kGapSpaceProbability && spaced(last_emitted) && spaced(step.best)) {
        text += kSpace;
      }
      text += piece(step.best, classes);
      last_emitted = step.best;
      gap_space = 0.0f;
    }
    // Blanks are recorded too: that is what lets a doubled letter with a blank between be emitted
    // twice, while A, A gives one A.
    previous = step.best;
  }
  return text;
}

Result<std::string> CtcDecoder::decode(std::span<const float> scores, int64_t steps,
                                       int64_t classes) const {
  TESS_ASSIGN_OR_RETURN(const std::vector<CtcStep> path, best_path(scores, steps, classes));
  return decode_path(path, classes);
}

void join_ctc_paths(std::vector<CtcStep>& line, std::span<const CtcStep> piece, size_t offset,
                    int64_t blank) {
  // A piece that starts past the end of the line is appended directly, with no overlap and no
  // filler steps.
  offset = std::min(offset, line.size());
  const size_t end = std::min(line.size(), offset + piece.size());
  const size_t overlap = end - offset;
  // The distance from step t of the overlap to the nearest character either piece read
  // there (the overlap's length when neither read one).
  const auto clearance = [&](size_t t) {
    size_t nearest = overlap;
    for (size_t u = 0; u < overlap; ++u) {
      if (line[offset + u].best != blank || piece[u].best != blank) {
        nearest = std::min(nearest, t > u ? t - u : u - t);
      }
    }
    return nearest;
  };
  // Overlaps under four steps are simply cut in the middle.
  size_t cut = offset + overlap / 2;
  if (overlap >= 4) {
    const size_t middle = overlap / 2;
    size_t best_clearance = 0, best_distance = overlap;
    // With 8 overlapping steps the candidates are 2 to 5. If characters were read at 0, 6 and 7,
    // their clearances are 2, 3, 2 and 1, so the cut falls at step 3. If all are blank, each has
    // clearance 8 and the tie goes to the middle, step 4.
    for (size_t t = overlap / 4; t < overlap - overlap / 4; ++t) {
      const size_t clear = clearance(t);
      const size_t distance = t > middle ? t - middle : middle - t;
      if (clear > best_clearance || (clear == best_clearance && distance < best_distance)) {
        best_clearance = clear;
        best_distance = distance;
        cut = offset + t;
      }
    }
  }
  // Steps before the cut come from the line, the rest from the piece, so the line now ends at step
  // offset + piece.size().
  line.resize(cut);
  line.insert(line.end(), piece.begin() + static_cast<ptrdiff_t>(cut - offset), piece.end());
}

}  // namespace tess::parsing::ocr
