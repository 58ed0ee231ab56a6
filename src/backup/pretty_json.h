// The pretty text form of the backup document: two spaces of indentation per level, ": "
// between key and value, a comma after every member or element but the last, "[]" for an
// empty array, object keys in ascending byte order, and no line break after the end. Lists
// are rendered element by element while their rows are read, so the document is held once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json_fwd.h"

namespace tess::backup {

// Appends `value` as it appears at nesting level `depth` (its closing bracket indented by
// `depth` levels). Floats in their shortest round-trip form with ".0" kept for integral
// values; non-finite floats as null; strings with standard escaping, non-ASCII as UTF-8.
void append_pretty_json(std::string& out, const Json& value, int depth);

// One array rendered at nesting level `depth`, one element at a time.
class PrettyArray {
 public:
  explicit PrettyArray(int depth) : depth_(depth) {}
  void add(const Json& element);
  // The rendered array; the builder is spent.
  std::string finish() &&;

 private:
  int depth_;
  std::string out_;
  bool empty_ = true;
};

// An object at nesting level `depth` whose member values are already rendered at level
// `depth` + 1. Members come out in ascending byte order of their keys, whatever order they
// were given in.
std::string render_pretty_object(std::vector<std::pair<std::string, std::string>> members,
                                 int depth);

}  // namespace tess::backup
