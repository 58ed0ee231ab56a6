/*
 * Writes a policy as header text and looks directives up by linear search, the first of a name
 * winning.
 */
#include "config/csp.h"

namespace tess::config {

std::string csp_text(const CspPolicy& policy) {
  std::string out;
  for (const CspDirective& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

// The pointer leads into the vector, so adding a directive may invalidate it.
CspDirective* find_directive(CspPolicy& policy, std::string_view name) {
  for (CspDirective& directive : policy) {
    if (directive.name == name) return &directive;
  }
  return nullptr;
}

const CspDirective* find_directive(const CspPolicy& policy, std::string_view name) {
  for (const CspDirective& directive : policy) {
    if (directive.name == name) return &directive;
  }
  return nullptr;
}

}  // namespace tess::config
