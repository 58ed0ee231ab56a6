// Diagnostics: one line on standard error per call, written with a single write so lines
// of different threads never interleave. The area names what speaks ("keyword index",
// "startup"); a bracketed tag ("[watch]") is written as it stands. Never pass a secret.
#pragma once

#include <string_view>

namespace tess {

// Writes "<area>: <message>\n".
void diag(std::string_view area, std::string_view message);
// Writes "<line>\n", for tagged lines such as "[watch] rescan".
void diag_line(std::string_view line);

}  // namespace tess
