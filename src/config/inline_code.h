// Finds the inline code of an HTML page that a content security policy must allow by
// hash: the text of every <script> element without a src attribute and of every <style>
// element, exactly as it stands between the tags.
#pragma once

#include <string_view>
#include <vector>

#include "config/csp.h"

namespace tess::config {

struct InlineCode {
  CspHashKind kind = CspHashKind::kScript;
  std::string_view text;  // a view into the page
};

// In page order. Tag names are matched without regard to case; an element left open at
// the end of the page is not counted.
std::vector<InlineCode> inline_code(std::string_view html);

}  // namespace tess::config
