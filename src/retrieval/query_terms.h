// How a query becomes search terms. Scoring terms (query_terms) decide whether a keyword
// search runs at all and score every candidate chunk; full-text terms (fts_terms) are the
// strings the trigram index can match, so each has at least three characters.
//
// The walk over the query: a CJK ideograph (U+3400..U+4DBF, U+4E00..U+9FFF) extends the
// pending ideograph run, an alphabetic or numeric character the pending word, and anything
// else (white space, punctuation, the double quote, symbols) closes both. A word also ends
// where its script changes between hiragana, katakana and the rest, as Japanese words and
// particles do.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tess::retrieval {

// Each list keeps at most this many distinct terms, in order of first appearance.
inline constexpr size_t kMaxTerms = 24;

// One of the 47 stop terms, compared exactly (words lower-cased by the caller).
bool is_stop_term(std::string_view term);

// Lower-cased words of at least 2 characters that are no stop term; a single ideograph; a run
// of 2 to 12 ideographs unless it is a stop term; every pair of adjacent ideographs that is no
// stop term.
std::vector<std::string> query_terms(std::string_view query);

// Lower-cased words of at least 3 characters (counted before lower-casing) that are no stop
// term, and every window of 3 adjacent ideographs that is no stop term.
std::vector<std::string> fts_terms(std::string_view query);

// Each term as an FTS5 string literal (double quotes doubled), joined with " OR ".
std::string quote_fts_terms(std::span<const std::string> terms);

}  // namespace tess::retrieval
