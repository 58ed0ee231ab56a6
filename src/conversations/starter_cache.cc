/*
 * Gathers the material for starter questions from the indexed documents of a knowledge base, and
 * keeps the resulting questions in the settings table. The signature from starter_context ties the
 * two together: it is stored with the questions, and read_starter_cache returns them only while
 * the caller's current signature equals the stored one. Reply lines are cleaned separately,
 * without touching the database.
 */
#include "conversations/starter_cache.h"

#include <map>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/app_state.h"
#include "store/db/row_mappings.h"
#include "store/db/row_readers.h"
#include "store/db/settings.h"

namespace tess::conversations {
namespace {

constexpr std::string_view kIndexedCountSql =
    "SELECT COUNT(*) FROM docs WHERE kb_id=?1 AND status='indexed'";
// COALESCE is needed because joining with NULL gives NULL in SQL. Three documents last updated at
// T give "3:T", so adding, removing or updating a document normally changes the text.
constexpr std::string_view kSignatureSql =
    "SELECT COUNT(*) || ':' || COALESCE(MAX(updated_at),'') FROM docs WHERE kb_id=?1 AND "
    "status='indexed'";

constexpr size_t kMaxNumberDigits = 3;

}  // namespace

std::string starter_cache_key(std::string_view kb_id) {
  std::string key(kStarterCachePrefix);
  key.append(kb_id);
  return key;
}

Result<StarterContext> starter_context(store::AppState& state, std::string_view kb_id) {
  auto db = state.db.lock();
  StarterContext out;
  TESS_ASSIGN_OR_RETURN(sqlite::Statement count_stmt, db->prepare_cached(kIndexedCountSql));
  TESS_ASSIGN_OR_RETURN(int64_t count,
                        store::query_value<store::column::Integer>(count_stmt, kb_id));
  // Leaves the signature empty; the query below would give "0:" for this case.
  if (count == 0) return out;

  TESS_ASSIGN_OR_RETURN(sqlite::Statement sig_stmt, db->prepare_cached(kSignatureSql));
  TESS_ASSIGN_OR_RETURN(out.sig, store::query_value<store::column::Text>(sig_stmt, kb_id));

  TESS_ASSIGN_OR_RETURN(sqlite::Statement names_stmt,
                        db->prepare_cached(store::kIndexedDocNamesSql));
  TESS_TRY(names_stmt.bind_all(kb_id));
  TESS_ASSIGN_OR_RETURN(out.names, store::query_rows(names_stmt, store::text_from_row));

  TESS_ASSIGN_OR_RETURN(sqlite::Statement chunks_stmt,
                        db->prepare_cached(store::kNamedChunkTextsSql));
  TESS_TRY(chunks_stmt.bind_all(kb_id));
  TESS_ASSIGN_OR_RETURN(std::vector<store::NamedChunkText> rows,
                        store::query_rows(chunks_stmt, store::named_chunk_text_from_row));

  // The allowance is per name, not per document: same-named documents share it.
  std::map<std::string, size_t, std::less<>> taken;
  for (const store::NamedChunkText& row : rows) {
    if (out.samples.size() >= kStarterSamples) break;
    // A new name starts at 0. With rows a, a, a, b the third a is skipped and b still gets its
    // place.
    size_t& n = taken[row.doc_name];
    if (n >= kStarterSamplesPerName) continue;
    ++n;
    out.samples.push_back({row.doc_name, std::string(first_chars(row.text, kStarterExcerptChars))});
  }
  return out;
}

std::optional<std::vector<std::string>> read_starter_cache(store::AppState& state,
                                                           std::string_view key,
                                                           std::string_view sig) {
  std::string stored;
  {
    // The inner scope releases the lock before the text is parsed.
    auto db = state.db.lock();
    stored = store::get_setting(*db, key, "");
  }
  // Text that does not parse or is no object counts as a miss, not as an error.
  Result<Json> parsed = parse_json(stored);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& value = *parsed;
  const auto sig_it = value.find("sig");
  if (sig_it == value.end() || !sig_it->is_string() ||
      sig_it->get_ref<const std::string&>() != sig) {
    return std::nullopt;
  }
  const auto q_it = value.find("q");
  if (q_it == value.end() || !q_it->is_array()) return std::nullopt;
  std::vector<std::string> questions;
  for (const Json& item : *q_it) {
    if (item.is_string()) questions.push_back(item.get<std::string>());
  }
  if (questions.empty()) return std::nullopt;
  return questions;
}

Status write_starter_cache(store::AppState& state, std::string_view key, const Json& value) {
  // Built before the lock is taken, so the lock covers just the write.
  const std::string text = json_text(value);
  auto db = state.db.lock();
  return store::set_setting(*db, key, text);
}

std::string_view clean_question_line(std::string_view line) {
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) return trimmed;
  size_t digits = 0;
  // Counts one digit past the limit, so "2024. Plan" reaches 4, fails the range check below and
  // keeps its number.
  while (digits < trimmed.size() && digits <= kMaxNumberDigits && trimmed[digits] >= '0' &&
         trimmed[digits] <= '9') {
    ++digits;
  }
  if (digits >= 1 && digits <= kMaxNumberDigits && digits < trimmed.size()) {
    // Decoded as a character because the full-width marks take several bytes. For "12) Why?"
    // digits is 2, the mark is one byte long, and "Why?" remains.
    const DecodedChar next = decode_utf8_at(trimmed, digits);
    const char32_t c = next.value;
    if (c == U'.' || c == U')' || c == U':' || c == U'\uFF0E' || c == U'\u3001') {
      return trim_white_space(trimmed.substr(digits + next.length));
    }
  }
  size_t pos = 0;
  bool bulleted = false;
  while (pos < trimmed.size()) {
    const DecodedChar c = decode_utf8_at(trimmed, pos);
    // The run ends at the first other character, a space included: "- - Why?" becomes "- Why?".
    if (c.value != U'*' && c.value != U'-' && c.value != U'\u00B7') break;
    bulleted = true;
    pos += c.length;
  }
  if (!bulleted) return trimmed;
  return trim_white_space(trimmed.substr(pos));
}

}  // namespace tess::conversations
