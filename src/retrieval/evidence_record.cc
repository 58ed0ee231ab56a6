/*
 * Builds Evidence records, either by joining a selected passage with its chunk's row or by reading
 * JSON.
 */
#include "retrieval/evidence_record.h"

#include <algorithm>

#include "base/args.h"
#include "base/utf8.h"
#include "records/record_json.h"
#include "retrieval/text_classes.h"

namespace tess::retrieval {

std::optional<Evidence> make_evidence(
    const std::unordered_map<std::string_view, const HitChunk*>& rows,
    const SelectedPassage& passage) {
  auto it = rows.find(passage.chunk_id);
  if (it == rows.end()) return std::nullopt;
  const HitChunk& row = *it->second;
  Evidence e;
  e.chunk_id = row.chunk_id;
  e.doc_id = row.doc_id;
  e.kb_id = row.kb_id;
  e.doc_name = row.doc_name;
  e.page = row.page;
  // kept_chars counts characters, not bytes, so a byte substr could split a multi-byte UTF-8
  // character.
  e.snippet = std::string(first_chars(row.text, passage.kept_chars));
  if (passage.cut) e.snippet += " \u2026";
  e.score = passage.score;
  // Selection hands on the ranked score unclamped, so it is bounded here: 1.2 becomes 0.99, -0.1
  // becomes 0.
  if (e.score < 0) e.score = 0;
  if (e.score > kMaxEvidenceScore) e.score = kMaxEvidenceScore;
  return e;
}

Result<Evidence> evidence_from_json(const Json& value) {
  TESS_ASSIGN_OR_RETURN(JsonReader reader, JsonReader::from_value(value));
  return read_evidence(reader);
}

}  // namespace tess::retrieval
