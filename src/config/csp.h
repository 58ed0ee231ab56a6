// Content security policies as the shell keeps them: an ordered list of directives, each a
// name and its sources, written as "name source source; name source". The hashes and
// nonces that the shell adds to a served page are sources of kind script or style.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tess::config {

struct CspDirective {
  std::string name;                  // "script-src"
  std::vector<std::string> sources;  // "'self'", "data:", ...
};

using CspPolicy = std::vector<CspDirective>;

enum class CspHashKind { kScript, kStyle };

// One hash source of the embedded assets: "'sha256-<base64 of the digest>'".
struct CspHash {
  CspHashKind kind = CspHashKind::kScript;
  std::string_view source;
};

// Each directive as its name followed by its sources, separated by single blanks;
// directives joined by "; ", none after the last.
std::string csp_text(const CspPolicy& policy);

// The directive of that name, or null.
CspDirective* find_directive(CspPolicy& policy, std::string_view name);
const CspDirective* find_directive(const CspPolicy& policy, std::string_view name);

}  // namespace tess::config
