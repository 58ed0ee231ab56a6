// Full Unicode lower-casing (the default, language-neutral mapping with its special cases:
// one character may become several, and a capital sigma at the end of a word becomes the
// final form). Used where embedding signatures and hashing vectors must not depend on case.
#pragma once

#include <string>
#include <string_view>

namespace tess::indexing {

// Invalid UTF-8 in `text` is replaced by U+FFFD first. Never fails.
std::string to_lower_full(std::string_view text);

}  // namespace tess::indexing
