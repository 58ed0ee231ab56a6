/*
 * Creates, lists, renames and re-rules knowledge bases in the shared database. Creating and
 * listing use one select text and one row decoder, so a new knowledge base comes back in the same
 * shape as a listed one. Both updates write the change and a fresh updated_at in one statement.
 */
#include "library/kb_commands.h"

#include <string_view>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "library/core/ignore_rules.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"
#include "store/db/settings.h"

namespace tess::library {
namespace {

// The column order is a contract with decode_kb_row, which reads by position 0 to 9, so change
// both together. Callers append WHERE or ORDER BY with a leading space. Counting in subqueries
// gives 0 for an empty knowledge base and keeps documents and chunks from multiplying each other,
// as a join would.
constexpr std::string_view kKbSelectSql =
    "SELECT k.id, k.name, k.note, k.created_at, k.updated_at, k.watching, k.mounted_path, "
    "k.ignore_rules,\n"
    " (SELECT COUNT(*) FROM docs d WHERE d.kb_id=k.id),\n"
    " (SELECT COUNT(*) FROM chunks c WHERE c.kb_id=k.id) FROM kbs k";

}  // namespace

Result<KbInfo> decode_kb_row(const sqlite::Statement& row) {
  namespace column = store::column;
  KbInfo kb;
  TESS_ASSIGN_OR_RETURN(kb.id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(kb.name, column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(kb.note, column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(kb.created_at, column::Text::read(row, 3));
  TESS_ASSIGN_OR_RETURN(kb.updated_at, column::Text::read(row, 4));
  TESS_ASSIGN_OR_RETURN(kb.watching, column::Flag::read(row, 5));
  // NULL, which kb_create writes, is a valid value here and reads as an empty optional instead of
  // failing the row.
  TESS_ASSIGN_OR_RETURN(kb.mounted_path, column::OptionalText::read(row, 6));
  TESS_ASSIGN_OR_RETURN(kb.ignore_rules, column::Text::read(row, 7));
  TESS_ASSIGN_OR_RETURN(kb.doc_count, column::Integer::read(row, 8));
  TESS_ASSIGN_OR_RETURN(kb.chunk_count, column::Integer::read(row, 9));
  return kb;
}

Result<KbInfo> kb_create(store::AppState& state, const std::string& name,
                         const std::optional<std::string>& ignore_rules) {
  const std::string id = "kb_" + random_uuid_simple();
  const std::string now = now_iso();
  // Trimming only decides whether the rules are blank; the untrimmed text is what gets stored.
  const bool rules_given = ignore_rules.has_value() && !trim_white_space(*ignore_rules).empty();
  const std::string rules = rules_given ? *ignore_rules : std::string(DEFAULT_IGNORE_RULES);

  auto db = state.db.lock();
  {
    TESS_ASSIGN_OR_RETURN(
        sqlite::Statement insert,
        db->prepare("INSERT INTO kbs(id, name, note, created_at, updated_at, watching, "
                    "mounted_path, ignore_rules)\n"
                    "             VALUES(?1,?2,'',?3,?3,0,NULL,?4)"));
    // One timestamp fills both ?3 places, so created_at equals updated_at until the first change.
    TESS_TRY(insert.bind_all(id, trim_white_space(name), now, rules));
    TESS_TRY(insert.run());
  }
  // An empty knowledge base has nothing to index, so opening it starts no index build.
  TESS_TRY(store::set_setting(*db, store::fts_kb_key(id), "ready"));

  // Reads the row back under the same lock, so the result is what the database holds, counts
  // included.
  TESS_ASSIGN_OR_RETURN(sqlite::Statement select,
                        db->prepare(std::string(kKbSelectSql) + " WHERE k.id = ?1"));
  TESS_TRY(select.bind_all(id));
  TESS_ASSIGN_OR_RETURN(bool row, select.step());
  if (!row) return Error::text("Query returned no rows");
  return decode_kb_row(select);
}

Result<std::vector<KbInfo>> kb_list(store::AppState& state) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement select,
                        db->prepare(std::string(kKbSelectSql) + " ORDER BY k.created_at DESC"));
  // query_rows leaves out a row the decoder rejects, so one bad row does not fail the list.
  return store::query_rows(select, decode_kb_row);
}

Status kb_rename(store::AppState& state, const std::string& id, const std::string& name) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement update,
                        db->prepare("UPDATE kbs SET name=?1, updated_at=?2 WHERE id=?3"));
  TESS_TRY(update.bind_all(trim_white_space(name), now_iso(), id));
  return update.run();
}

Status kb_set_ignore_rules(store::AppState& state, const std::string& id,
                           const std::string& rules) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement update,
                        db->prepare("UPDATE kbs SET ignore_rules=?1, updated_at=?2 WHERE id=?3"));
  // Blank rules are not replaced by the default here, unlike in kb_create.
  TESS_TRY(update.bind_all(rules, now_iso(), id));
  return update.run();
}

}  // namespace tess::library
