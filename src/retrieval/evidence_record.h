// The evidence record as retrieval hands it out: one passage of one chunk with its chunk,
// document and knowledge base, the page, the passage text and a score in [0, 0.99]. Its JSON
// form in both directions lives with the other result records (records/record_json.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/json_fwd.h"
#include "records/records.h"
#include "retrieval/evidence_selection.h"
#include "store/db/row_mappings.h"

namespace tess::retrieval {

// A chunk row read for the candidates of a retrieval, with its document's name.
using HitChunk = store::HitChunkRow;

inline constexpr double kMaxEvidenceScore = 0.99;

// The passage as an Evidence: ids, document name and page from the chunk's row, the first
// kept_chars characters of its text (" …" appended when cut) and the score clamped to
// 0 .. 0.99. Nothing when the chunk has no row in the map (keyed by views of the rows' own
// chunk ids).
std::optional<Evidence> make_evidence(
    const std::unordered_map<std::string_view, const HitChunk*>& rows,
    const SelectedPassage& passage);

// One Evidence from a JSON object (all seven keys exactly once, other keys skipped) or an
// array of the seven values in order. Errors are the JSON reader's message.
Result<Evidence> evidence_from_json(const Json& value);

}  // namespace tess::retrieval
