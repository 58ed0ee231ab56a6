// The class of a question, read from its wording alone: a comparison (comparison words, or two
// or more named entities), a request for an overview (summary words, or a long open question),
// or a lookup. Evidence selection picks its parameters by the class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tess::retrieval {

enum class QueryClass : uint8_t { kLookup = 0, kComparison = 1, kSummary = 2 };

// Never fails; the empty text is a lookup.
QueryClass classify_query(std::string_view query);

// The distinct pieces of the (already lower-cased) text, split at the entity separators, that
// have 2 to 10 word characters and whose core is no entity stop word.
size_t count_entities(std::string_view lower);

}  // namespace tess::retrieval
