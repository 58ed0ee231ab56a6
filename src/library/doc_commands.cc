/*
 * Answers the listing commands by running SELECTs on the locked connection and turning each row
 * into a record. A document listing goes through three stages: read_docs fetches the documents
 * and, if asked, all their pages; outcomes the disk refused are then laid over rows still marked
 * as indexing; last, with the lock released, the keyword index is requested. The row readers
 * address columns by position, so each one must change together with its SELECT.
 */
#include "library/doc_commands.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "retrieval/keyword_index_build.h"
#include "store/app_state.h"
#include "store/db/row_mappings.h"
#include "store/db/row_readers.h"

namespace tess::library {
namespace {

namespace column = store::column;

// A page together with its owner's id, needed because one query returns the pages of many
// documents.
struct DocPage {
  std::string doc_id;
  Page page;
};

Result<DocPage> doc_page_from_row(const sqlite::Statement& row) {
  DocPage out;
  TESS_ASSIGN_OR_RETURN(out.doc_id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.page.page, column::Page::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out.page.text, column::Text::read(row, 2));
  return out;
}

// The positions follow the column list in chunk_list's SELECT; inserting a column there shifts
// every index here.
Result<Chunk> chunk_from_row(const sqlite::Statement& row) {
  Chunk out;
  TESS_ASSIGN_OR_RETURN(out.id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.doc_id, column::Text::read(row, 1));
  TESS_ASSIGN_OR_RETURN(out.kb_id, column::Text::read(row, 2));
  TESS_ASSIGN_OR_RETURN(out.page, column::Page::read(row, 3));
  // Column 4 (ord) only orders the rows.
  TESS_ASSIGN_OR_RETURN(out.text, column::Text::read(row, 5));
  TESS_ASSIGN_OR_RETURN(out.tokens, column::Page::read(row, 6));  // the same 32-bit range
  TESS_ASSIGN_OR_RETURN(out.created_at, column::Text::read(row, 7));
  return out;
}

struct DocCount {
  std::string doc_id;
  int64_t count = 0;
};

Result<DocCount> doc_count_from_row(const sqlite::Statement& row) {
  DocCount out;
  TESS_ASSIGN_OR_RETURN(out.doc_id, column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(out.count, column::Integer::read(row, 1));
  return out;
}

// Uses at most two statements however many documents there are. The caller must hold the database
// lock across both, so that documents and pages come from the same state.
Result<std::vector<Doc>> read_docs(sqlite::Connection& conn,
                                   const std::optional<std::string>& kb_id, bool include_pages) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement select,
                        conn.prepare(kb_id ? store::kDocsOfKbSql : store::kDocsSql));
  // Only the statement for one knowledge base has a parameter to bind.
  if (kb_id) TESS_TRY(select.bind_all(*kb_id));
  TESS_ASSIGN_OR_RETURN(std::vector<Doc> docs, store::query_rows(select, store::doc_from_row));
  if (!include_pages) return docs;

  TESS_ASSIGN_OR_RETURN(sqlite::Statement pages,
                        conn.prepare("SELECT p.doc_id, p.page, p.text FROM pages p\n"
                                     "JOIN docs d ON d.id=p.doc_id\n"
                                     "WHERE (?1 IS NULL OR d.kb_id=?1)\n"
                                     "ORDER BY p.doc_id, p.ord"));
  // An absent kb_id arrives as NULL, which makes the first half of the WHERE true and selects the
  // pages of all documents.
  TESS_TRY(pages.bind(1, kb_id));
  TESS_ASSIGN_OR_RETURN(std::vector<DocPage> rows, store::query_rows(pages, doc_page_from_row));
  std::unordered_map<std::string, std::vector<Page>> by_doc;
  // Rows come sorted by ord within a document, so appending keeps the pages in order.
  for (DocPage& row : rows) by_doc[row.doc_id].push_back(std::move(row.page));
  for (Doc& doc : docs) {
    // A document without pages has no entry and keeps its empty list.
    if (auto it = by_doc.find(doc.id); it != by_doc.end()) doc.paragraphs = std::move(it->second);
  }
  return docs;
}

// A row that still says 'indexing' because the disk refused its outcome shows the outcome.
void show_unwritten_outcomes(const store::UnwrittenOutcomes& unwritten, std::vector<Doc>& docs) {
  if (unwritten.empty()) return;
  for (Doc& doc : docs) {
    // A row with any other status is shown as the database has it, even if an outcome is held for
    // it.
    if (doc.status != "indexing") continue;
    std::optional<store::DocOutcome> outcome = unwritten.find(doc.id);
    if (!outcome) continue;
    doc.status = std::move(outcome->status);
    doc.progress = outcome->progress;
    doc.error = std::move(outcome->error);
  }
}

}  // namespace

// The counts sit in an ordered map, so the keys are written sorted by document id and the text is
// the same on every call.
void write_record(JsonWriter& w, const ChunkStats& stats) {
  w.begin_object().key("total").i64(stats.total).key("byDoc").begin_object();
  for (const auto& [doc_id, count] : stats.by_doc) w.key(doc_id).i64(count);
  w.end_object().end_object();
}

Result<std::vector<Doc>> list_docs(store::AppState& state, const std::optional<std::string>& kb_id,
                                   bool include_pages, const KeywordIndexRequest& request_index) {
  // The lambda exists to end the lock's scope: the guard is released when it returns.
  // request_index takes the same lock itself, so calling it with the guard alive could block
  // forever.
  Result<std::vector<Doc>> docs = [&] {
    auto db = state.db.lock();
    return read_docs(*db, kb_id, include_pages);
  }();
  if (docs.ok()) show_unwritten_outcomes(state.unwritten_outcomes, *docs);
  // Depends on success, not on finding rows: an empty listing still asks for the index. An empty
  // function is skipped.
  if (docs.ok() && kb_id && request_index) request_index(state, *kb_id);
  return docs;
}

Result<std::vector<Doc>> doc_list(platform::Shell& shell, store::AppState& state,
                                  const std::optional<std::string>& kb_id, bool include_pages) {
  // Capturing the shell by reference is enough, since list_docs calls the function before it
  // returns and does not store it.
  return list_docs(state, kb_id, include_pages,
                   [&shell](store::AppState& listed, std::string_view id) {
                     retrieval::ensure_keyword_index(shell.runtime(), listed, id);
                   });
}

Result<std::vector<Page>> doc_pages(store::AppState& state, const std::string& doc_id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement select, db->prepare(store::kPagesSql));
  TESS_TRY(select.bind_all(doc_id));
  return store::query_rows(select, store::page_from_row);
}

Result<std::vector<Chunk>> chunk_list(store::AppState& state,
                                      const std::optional<std::string>& doc_id,
                                      const std::optional<std::string>& kb_id,
                                      const std::optional<uint32_t>& limit,
                                      const std::optional<uint32_t>& offset) {
  std::string sql = "SELECT id, doc_id, kb_id, page, ord, text, tokens, created_at FROM chunks";
  std::vector<std::string> texts;
  std::vector<int64_t> numbers;
  // Gives the number of the next placeholder, so it must be called before the value is pushed.
  // With only kb_id, limit 3 and offset 1 the text becomes "kb_id=?1 ... LIMIT ?2 OFFSET ?3".
  const auto next_param = [&] { return std::to_string(texts.size() + numbers.size() + 1); };
  if (doc_id) {
    sql += " WHERE doc_id=?" + next_param();
    texts.push_back(*doc_id);
  }
  if (kb_id) {
    sql += (doc_id ? " AND kb_id=?" : " WHERE kb_id=?") + next_param();
    texts.push_back(*kb_id);
  }
  sql += " ORDER BY doc_id, ord";
  if (limit) {
    sql += " LIMIT ?" + next_param();
    // A limit of 5000 becomes 2000, while 0 stays 0 and gives an empty list.
    numbers.push_back(std::min(*limit, kMaxChunkPage));
    sql += " OFFSET ?" + next_param();
    numbers.push_back(offset.value_or(0));
  }

  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(sqlite::Statement select, db->prepare(sql));
  int index = 0;
  // Texts are bound first, then numbers. This matches the placeholders only because both filters
  // are added before the limit; a text parameter placed after a number would be bound to the wrong
  // slot.
  for (const std::string& text : texts) TESS_TRY(select.bind(++index, text));
  for (int64_t number : numbers) TESS_TRY(select.bind(++index, number));
  return store::query_rows(select, chunk_from_row);
}

// Grouping yields no row for a document without chunks, so such documents are missing from by_doc,
// and an unknown knowledge base gives a total of 0.
Result<ChunkStats> chunk_stats(store::AppState& state, const std::string& kb_id) {
  auto db = state.db.lock();
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement select,
      db->prepare("SELECT doc_id, COUNT(*) FROM chunks WHERE kb_id=?1 GROUP BY doc_id"));
  TESS_TRY(select.bind_all(kb_id));
  TESS_ASSIGN_OR_RETURN(std::vector<DocCount> rows, store::query_rows(select, doc_count_from_row));
  ChunkStats stats;
  for (DocCount& row : rows) {
    stats.total += row.count;
    stats.by_doc[std::move(row.doc_id)] = row.count;
  }
  return stats;
}

}  // namespace tess::library
