/*
 * Estimates how answers to similar past questions were rated. feedback_history first checks that
 * the feedback table has the needed columns, then turns the question and each past question into
 * token sets and counts the ratings of those that overlap enough. Missing tables, unusable
 * questions and too few matching rows all give no value instead of an error. The connection is
 * used under a lock held by the caller; load_feedback_history takes it for callers that have only
 * the application state.
 */
#include "conversations/feedback_history.h"

#include <array>
#include <span>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "retrieval/evidence_selection.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"
#include "wrap/icu/icu.h"

namespace tess::conversations {
namespace {

constexpr std::string_view kFeedbackTableSql =
    "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','view') AND name='answer_feedback'";
constexpr std::string_view kFeedbackColumnsSql = "PRAGMA table_info(answer_feedback)";
// The LEFT JOIN keeps feedback whose trace is gone; both texts are then empty and the row is
// skipped later for want of a question.
constexpr std::string_view kFeedbackRowsSql =
    "SELECT f.rating, COALESCE(t.prompt_summary,''), COALESCE(t.request_json,'')\n"
    "             FROM answer_feedback f LEFT JOIN traces t ON t.trace_id = f.trace_id";

constexpr double kMinSimilarity = 0.34;

constexpr auto kHelpful =
    std::to_array<std::string_view>({"1", "up", "true", "helpful", "positive"});
constexpr auto kNotHelpful =
    std::to_array<std::string_view>({"0", "down", "false", "negative", "not_helpful"});

// Covers two ranges of Han ideographs and the Japanese kana. Letters outside them, Hangul
// included, are grouped into words instead.
bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0x3040 && c <= 0x30FF);
}

bool is_one_of(std::string_view text, std::span<const std::string_view> options) {
  for (std::string_view option : options) {
    if (text == option) return true;
  }
  return false;
}

bool has_rating_columns(sqlite::Connection& conn) {
  Result<sqlite::Statement> stmt = conn.prepare_cached(kFeedbackColumnsSql);
  if (!stmt.ok()) return false;
  bool rating = false;
  bool trace_id = false;
  while (true) {
    Result<bool> row = stmt->step();
    if (!row.ok()) return false;
    if (!*row) break;
    // Column 1 of table_info is the column's name; an unreadable name is passed over and the
    // search goes on.
    Result<std::string> name = stmt->text(1);
    if (!name.ok()) continue;
    rating = rating || *name == "rating";
    trace_id = trace_id || *name == "trace_id";
  }
  return rating && trace_id;
}

std::string text_or_empty(const sqlite::Statement& row, int index) {
  return row.text(index).value_or(std::string());
}

}  // namespace

std::optional<FeedbackHistory> load_feedback_history(store::AppState& state,
                                                     std::string_view question) {
  auto db = state.db.lock();
  return feedback_history(*db, question);
}

Result<sqlite::Statement> select_feedback_rows(sqlite::Connection& conn) {
  return conn.prepare_cached(kFeedbackRowsSql);
}

std::optional<FeedbackHistory> feedback_history(sqlite::Connection& conn,
                                                std::string_view question) {
  {
    Result<sqlite::Statement> stmt = conn.prepare_cached(kFeedbackTableSql);
    if (!stmt.ok()) return std::nullopt;
    Result<int64_t> tables = store::query_table_exists(*stmt);
    if (!tables.ok() || *tables == 0) return std::nullopt;
  }
  if (!has_rating_columns(conn)) return std::nullopt;
  const TokenSet qset = query_token_set(question);
  // Leaving here also keeps the union below above zero, so the division is defined.
  if (qset.empty()) return std::nullopt;

  Result<sqlite::Statement> stmt = select_feedback_rows(conn);
  if (!stmt.ok()) return std::nullopt;
  uint32_t helpful = 0;
  uint32_t total = 0;
  while (true) {
    Result<bool> row = stmt->step();
    if (!row.ok() || !*row) break;  // a failed step keeps the counts so far
    const std::string rating = text_or_empty(*stmt, 0);
    std::string past = text_or_empty(*stmt, 1);
    // A blank summary falls back to the query recorded in the trace's request.
    if (trim_white_space(past).empty()) past = feedback_query_text(text_or_empty(*stmt, 2));
    if (trim_white_space(past).empty()) continue;
    const TokenSet pset = query_token_set(past);
    if (pset.empty()) continue;
    const bool q_smaller = qset.size() <= pset.size();
    const TokenSet& small = q_smaller ? qset : pset;
    const TokenSet& large = q_smaller ? pset : qset;
    const size_t inter = retrieval::intersection_count(small, large);
    // The union is the larger set plus what the smaller one adds. Sizes 5 and 3 sharing 2 give 5 +
    // 1 = 6, and 2/6 = 0.333 is just under the limit; sharing all 3 gives 3/5 = 0.6 and counts.
    const size_t uni = large.size() + (small.size() - inter);
    if (static_cast<double>(inter) / static_cast<double>(uni) < kMinSimilarity) continue;
    const std::string r = icu::to_lower(trim_white_space(rating));
    if (is_one_of(r, kHelpful)) {
      ++helpful;
    } else if (!is_one_of(r, kNotHelpful)) {
      // An unknown rating is left out of the total as well, so it does not lower the helpful
      // share.
      continue;
    }
    ++total;
  }
  if (total < kMinFeedbackRows) return std::nullopt;
  return FeedbackHistory{helpful, total};
}

// Words need two characters, while CJK text, which has no spaces, is split into overlapping pairs.
// "Reset 电源键 a" gives "reset", "电源" and "源键"; the lone "a" is dropped, but a lone CJK character is
// kept.
TokenSet query_token_set(std::string_view text) {
  TokenSet out;
  std::u32string word;
  std::u32string run;
  auto end_word = [&] {
    if (word.size() >= 2) out.insert(utf8_of(word));
    word.clear();
  };
  auto end_run = [&] {
    if (run.size() == 1) {
      out.insert(utf8_of(run));
    } else {
      // Writing i + 1 < size keeps an empty run from wrapping around, as size - 1 would.
      for (size_t i = 0; i + 1 < run.size(); ++i) out.insert(utf8_of(run.substr(i, 2)));
    }
    run.clear();
  };
  for (char32_t c : code_points(icu::to_lower(text))) {
    if (is_cjk(c)) {
      // A change of script ends the other buffer, so "usb线" gives "usb" and "线" without a space
      // between them.
      end_word();
      run.push_back(c);
    } else if (icu::is_alphabetic(c) || icu::is_numeric(c)) {
      end_run();
      word.push_back(c);
    } else {
      end_word();
      end_run();
    }
  }
  // Text that ends inside a word or run still has its last token pending here.
  end_word();
  end_run();
  return out;
}

std::string feedback_query_text(std::string_view request_json) {
  Result<Json> parsed = parse_json(request_json);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const Json& record = *parsed;
  if (auto it = record.find("retrievalQuery");
      it != record.end() && it->is_string() &&
      !trim_white_space(it->get_ref<const std::string&>()).empty()) {
    return it->get<std::string>();
  }
  // The prompt is returned even when blank, so the caller tests the result again.
  if (auto it = record.find("prompt"); it != record.end() && it->is_string()) {
    return it->get<std::string>();
  }
  return {};
}

size_t difference_count(const TokenSet& a, const TokenSet& b) {
  return a.size() - retrieval::intersection_count(a, b);
}

}  // namespace tess::conversations
