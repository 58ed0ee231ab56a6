#include "parsing/ocr/ctc_decoder.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_set>

namespace tess::parsing::ocr {
namespace {

const std::string kSpace = " ";

}  // namespace

Result<CtcDecoder> CtcDecoder::from_file(const std::filesystem::path& path, std::string placeholder,
                                         int64_t blank) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::text("cannot open " + path.string() + ": " + std::strerror(errno));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error::text("cannot read " + path.string());
  std::vector<std::string> entries;
  size_t start = 0;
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
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!seen.insert(entries[i]).second) {
      return Error::text("duplicate dictionary entry \"" + entries[i] + "\" on line " +
                         std::to_string(i + 1));
    }
  }
  CtcDecoder decoder(std::move(entries), std::move(placeholder), blank);
  decoder.has_space_ = seen.contains(kSpace);
  return decoder;
}

const std::string& CtcDecoder::piece(int64_t c, int64_t classes) const {
  const int64_t index = c > blank_ ? c - 1 : c;
  if (index < static_cast<int64_t>(entries_.size())) return entries_[static_cast<size_t>(index)];
  // Models trained with a space class carry it after the dictionary's entries.
  const bool space_class = !has_space_ && classes == static_cast<int64_t>(entries_.size()) + 2;
  if (space_class && c == classes - 1) return kSpace;
  return placeholder_;
}

Result<std::string> CtcDecoder::decode(std::span<const float> scores, int64_t steps,
                                       int64_t classes) const {
  if (steps < 0 || classes <= 0 || blank_ >= classes) {
    return Error::text("cannot decode " + std::to_string(steps) + " steps of " +
                       std::to_string(classes) + " classes");
  }
  if (static_cast<uint64_t>(steps) * static_cast<uint64_t>(classes) != scores.size()) {
    return Error::text("the scores hold " + std::to_string(scores.size()) + " values, not " +
                       std::to_string(steps) + " x " + std::to_string(classes));
  }
  std::string text;
  int64_t previous = blank_;
  for (int64_t t = 0; t < steps; ++t) {
    const float* row = scores.data() + t * classes;
    int64_t best = 0;
    for (int64_t c = 1; c < classes; ++c) {
      if (row[c] > row[best]) best = c;
    }
    if (best != blank_ && best != previous) text += piece(best, classes);
    previous = best;
  }
  return text;
}

}  // namespace tess::parsing::ocr
