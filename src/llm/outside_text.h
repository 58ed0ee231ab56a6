// Texts that come from outside (a provider's error body or error event, the HTTP client's
// description of a failure) before they become part of an error text, which is stored in the
// trace, written to standard error and shown by the model test: the API key is masked, control
// characters become spaces and the text is cut, so neither a secret nor a terminal escape nor
// a megabyte of HTML ends up there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tess::llm {

inline constexpr size_t kOutsideTextChars = 500;
inline constexpr std::string_view kMaskedKey = "***";

// Every occurrence of the key (as given and trimmed) replaced by "***"; a blank key masks
// nothing.
std::string mask_key(std::string_view text, std::string_view api_key);

// `mask_key`, then invalid UTF-8 as U+FFFD, every C0/C1 control character and DEL as a space,
// then at most 500 characters, "…" marking a cut.
std::string clean_outside_text(std::string_view text, std::string_view api_key);

}  // namespace tess::llm
