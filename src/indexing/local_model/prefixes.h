// The local model's text prefixes: it was trained with "query: " before questions and
// "passage: " before indexed texts. Other embedders get texts as they are.
#pragma once

#include <string>
#include <string_view>

#include "indexing/embed_config.h"

namespace tess::indexing {

// "query: " + text for the local provider, even when the text already starts with it.
std::string with_query_prefix(const EmbedConfig& config, std::string_view text);

// "passage: " + text for the local provider; a text that already starts with "passage: "
// keeps a single prefix.
std::string with_passage_prefix(const EmbedConfig& config, std::string_view text);

}  // namespace tess::indexing
