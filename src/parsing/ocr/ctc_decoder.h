// The character dictionary of a recognition model and the greedy CTC decoding of its
// output: class 0 is the blank, class i (1..n) is the dictionary's line i.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tess::parsing::ocr {

// On the blank steps of a word gap the space class is often at 0.05 to 0.5, inside a word
// mostly below 0.01; 0.02 gave the fewest errors on PNG and JPEG pages of the Debian manual.
inline constexpr float kGapSpaceProbability = 0.02f;

// One time step of a line's greedy path: its best class, and the space class's probability
// there (0 when the model gives none, or gives scores that are not probabilities).
struct CtcStep {
  int64_t best = 0;
  float space = 0.0f;
};

// Adds the path of a piece of a line, whose first step is step `offset` of the line, to the
// line's path so far, which ends with the steps of the piece before it. Where the two overlap
// the line passes from the earlier piece to the later one at the step farthest from any
// character either of them read there (ties: the one nearest the middle), in the middle half
// of the overlap, away from the pieces' edges, where a character may be cut. So a character
// both read is taken once, and one only one of them read whole is kept.
void join_ctc_paths(std::vector<CtcStep>& line, std::span<const CtcStep> piece, size_t offset,
                    int64_t blank);

class CtcDecoder {
 public:
  // One entry per line (LF or CR LF; a missing final line feed is fine). An empty file or
  // one with a duplicate entry is rejected, and so is anything but a regular file.
  static Result<CtcDecoder> from_file(const std::filesystem::path& path, std::string placeholder,
                                      int64_t blank);
  static Result<CtcDecoder> from_entries(std::vector<std::string> entries, std::string placeholder,
                                         int64_t blank);

  // The text of one line from its scores, `steps` rows of `classes` each: per step the best
  // class (the first on ties); blanks and repeats of the class before emit nothing. Models
  // trained with a space class have one class more than blank + entries, the space, last.
  //
  // On noisy input (JPEG pages) the space class often loses the steps of a word gap to the
  // blank while still being far likelier there than inside a word. So when the rows are
  // probabilities and the space reached kGapSpaceProbability on a blank step between two
  // characters of scripts that separate words with spaces, one space is put between them.
  Result<std::string> decode(std::span<const float> scores, int64_t steps, int64_t classes) const;

  // The two halves of decode: the best class and the space's probability at each step, and
  // the text of such a path (the paths of a line's pieces joined by join_ctc_paths).
  Result<std::vector<CtcStep>> best_path(std::span<const float> scores, int64_t steps,
                                         int64_t classes) const;
  std::string decode_path(std::span<const CtcStep> path, int64_t classes) const;

  int64_t blank() const { return blank_; }

  size_t size() const { return entries_.size(); }

 private:
  CtcDecoder(std::vector<std::string> entries, std::string placeholder, int64_t blank)
      : entries_(std::move(entries)), placeholder_(std::move(placeholder)), blank_(blank) {}

  // What class `c` stands for when the output has `classes` classes.
  const std::string& piece(int64_t c, int64_t classes) const;
  // The class of the space, or -1 when the output has none.
  int64_t space_class(int64_t classes) const;
  // Whether class `c` is an entry of a script that separates words with spaces.
  bool spaced(int64_t c) const;

  std::vector<std::string> entries_;
  std::vector<bool> spaced_;           // per entry: see spaced()
  std::optional<size_t> space_entry_;  // the dictionary's own " " entry
  std::string placeholder_;
  int64_t blank_ = 0;
};

}  // namespace tess::parsing::ocr
