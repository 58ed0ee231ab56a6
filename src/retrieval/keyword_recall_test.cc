// A passage that holds every word of a query is among its keyword candidates, however common
// the other words are and however short its own words are, in English, Chinese and Japanese;
// and hits of equal score are ordered by what their texts hold, never by where they came from.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "retrieval/keyword_search.h"
#include "retrieval/query_terms.h"
#include "retrieval/ranking.h"
#include "retrieval/retrieval_engine.h"
#include "retrieval/term_ties.h"
#include "retrieval/testing/retrieval_fixture.h"
#include "store/app_state.h"

namespace tess::retrieval {
namespace {

struct Line {
  std::string lang;
  std::vector<std::string> fields;
};

// The tab-separated lines of a file of testdata/retrieval, comments left out.
std::vector<Line> read_lines(const std::string& name) {
  std::ifstream in(std::string(TESS_TESTDATA_DIR) + "/retrieval/" + name);
  std::vector<Line> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Line l;
    std::getline(fields, l.lang, '\t');
    for (std::string f; std::getline(fields, f, '\t');) l.fields.push_back(f);
    out.push_back(std::move(l));
  }
  return out;
}

// More rows holding the common word than one full-text term reads, all before the passages.
constexpr int kCommonRows = 300;

class KeywordRecallTest : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    RetrievalTest::SetUp();
    add_kb("kb_a");
    add_doc("doc", "kb_a");
    set_setting("fts_kb:kb_a", "ready");
    for (int i = 0; i < kCommonRows; ++i) {
      add_chunk("c" + std::to_string(i), "doc", "kb_a", i,
                "Debian package notes, part " + std::to_string(i) + ".");
    }
  }
  // Ords two apart, so that no two passages are neighbours in their document.
  std::string add_passage(const std::string& text) {
    const std::string id = "p" + std::to_string(passages_++);
    add_chunk(id, "doc", "kb_a", 1000 + 2 * passages_, text);
    return id;
  }
  KeywordResult search(const std::string& query, const std::string& kb = "kb_a") {
    Result<KeywordResult> r = keyword_search(*state_, kb, query);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : KeywordResult{};
  }

 private:
  int passages_ = 0;
};

// Two-character Chinese and Japanese words of real man pages, each beside the common word.
TEST_F(KeywordRecallTest, AShortWordBesideACommonWordFindsItsPassage) {
  const std::vector<Line> words = read_lines("short_cjk_words.tsv");
  ASSERT_EQ(words.size(), 57u);
  std::vector<std::string> ids;
  for (const Line& w : words) ids.push_back(add_passage("Debian: " + w.fields.at(1)));
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string query = "Debian " + words[i].fields.at(0);
    const KeywordResult r = search(query);
    const double* score = r.hits.find(ids[i]);
    ASSERT_NE(score, nullptr) << words[i].lang << " " << query;
    EXPECT_EQ(*score, 1.0) << query;
    EXPECT_EQ(sort_score_map(r.hits, 1, ranking_keys(r.hits, r.ties)).front().chunk_id, ids[i])
        << query;
  }
}

// Pieces of a passage as a person would type them: English words of any length; Chinese
// pairs and triples of ideographs; Japanese runs of one script, a katakana or kanji word often
// with the particle that follows it in the text.
std::vector<std::string> pieces(const std::string& lang, const std::string& text,
                                std::mt19937& rng) {
  const std::u32string chars = code_points(text);
  std::vector<std::u32string> spans;
  const auto script = [&](char32_t c) {
    if (c >= 0x4E00 && c <= 0x9FFF) return 1;
    if (c >= 0x30A0 && c <= 0x30FF) return 2;
    if (c >= 0x3041 && c <= 0x309F) return 3;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 4;
    return 0;
  };
  for (size_t i = 0; i < chars.size();) {
    const int s = script(chars[i]);
    size_t j = i;
    while (j < chars.size() && script(chars[j]) == s) ++j;
    // The common rows' own words would make more than one statement's rows hold every term.
    const std::string word = utf8_of(chars.substr(i, j - i));
    const bool common = word == "Debian" || word == "package" || word == "notes" || word == "part";
    if (lang == "en" && s == 4 && !common) spans.push_back(chars.substr(i, j - i));
    if (lang == "zh" && s == 1 && j - i >= 2) {
      const size_t length = std::min<size_t>(j - i, 2 + rng() % 2);
      const size_t start = i + rng() % (j - i - length + 1);
      spans.push_back(chars.substr(start, length));
    }
    if (lang == "ja" && (s == 1 || s == 2)) {
      const bool particle = j < chars.size() && script(chars[j]) == 3 && rng() % 2 == 0;
      spans.push_back(chars.substr(i, j - i + (particle ? 1 : 0)));
    }
    i = j;
  }
  std::vector<std::string> out;
  const size_t n = 1 + rng() % 3;
  for (size_t k = 0; k < n && !spans.empty(); ++k)
    out.push_back(utf8_of(spans[rng() % spans.size()]));
  return out;
}

TEST_F(KeywordRecallTest, NoQueryWhoseWordsStandInAPassageLeavesItOut) {
  const std::vector<Line> passages = read_lines("passages_en_ja_zh.txt");
  ASSERT_GE(passages.size(), 120u);
  std::vector<std::string> ids;
  for (const Line& p : passages) ids.push_back(add_passage("Debian " + p.fields.at(0)));
  std::mt19937 rng(48);
  size_t cases = 0;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < passages.size(); ++i) {
      const std::vector<std::string> words = pieces(passages[i].lang, passages[i].fields[0], rng);
      std::string query = "Debian";
      for (const std::string& w : words) query += " " + w;
      // A query of the common word alone is held by more rows than are read.
      if (query_terms(query).size() < 2) continue;
      const KeywordResult r = search(query);
      const double* score = r.hits.find(ids[i]);
      ASSERT_NE(score, nullptr) << passages[i].lang << ": " << query;
      EXPECT_EQ(*score, 1.0) << query;
      ++cases;
    }
  }
  EXPECT_GE(cases, 300u);
}

// Equal scores: the query as written first, then terms as whole words, then more of them.
TEST_F(KeywordRecallTest, EqualScoresGoByPhraseThenWholeWordsThenCount) {
  struct Case {
    std::string query;
    std::vector<std::string> best_first;  // texts, each scoring the same
  };
  const std::vector<Case> cases = {
      {"debmake -T",
       {"Run debmake -T to get verbose comments.", "debmake is debmake, twice.",
        "The debmake command."}},
      {"ps", {"Run ps aux to see them.", "https://example.org/upstream"}},
      {"package build",
       {"Build the package build tree.", "build the package, then package it again",
        "package the build", "packages are rebuilt"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.query);
    const std::string kb = "kb_c" + std::to_string(i);
    add_kb(kb);
    add_doc("doc_" + kb, kb);
    set_setting("fts_kb:" + kb, "ready");
    // Inserted worst first, under ids that sort worst first too, so neither row order nor
    // id decides.
    std::vector<std::string> ids(c.best_first.size());
    for (size_t k = c.best_first.size(); k-- > 0;) {
      ids[k] = kb + "z" + std::to_string(c.best_first.size() - k);
      add_chunk(ids[k], "doc_" + kb, kb, static_cast<int64_t>(3 * k), c.best_first[k]);
    }
    const KeywordResult r = search(c.query, kb);
    const std::vector<RankedHit> ranked = sort_score_map(r.hits, 64, ranking_keys(r.hits, r.ties));
    std::vector<std::string> got;
    for (const RankedHit& h : ranked) got.push_back(h.chunk_id);
    EXPECT_EQ(got, ids);
  }
}

// Equal shares of the query: the chunk whose term is rarer in the knowledge base goes first,
// whatever its id and row.
TEST_F(KeywordRecallTest, AnEqualShareGoesFirstWithTheRarerTerm) {
  const std::string kb = "kb_rarity";
  add_kb(kb);
  add_doc("doc_rarity", kb);
  set_setting("fts_kb:" + kb, "ready");
  for (int k = 0; k < 6; ++k) {
    add_chunk("a_common_" + std::to_string(k), "doc_rarity", kb, k,
              "The lantern hung by the door, number " + std::to_string(k) + ".");
  }
  add_chunk("z_rare", "doc_rarity", kb, 6, "The harbour hung by the door, number 6.");
  const KeywordResult r = search("lantern harbour", kb);
  ASSERT_EQ(r.hits.size(), 7u);
  const std::vector<RankedHit> ranked = sort_score_map(r.hits, 64, ranking_keys(r.hits, r.ties));
  ASSERT_FALSE(ranked.empty());
  EXPECT_EQ(ranked.front().chunk_id, "z_rare");
}

// The same files under other chunk ids, as indexing them from another folder gives.
TEST_F(KeywordRecallTest, TheSameTextsUnderOtherIdsGiveTheSameEvidenceOrder) {
  const std::vector<std::string> texts = {
      "debmake -T adds verbose comments to the template files.",
      "debmake and debmake -x: choose how many files debmake writes.",
      "Use debmake -b to set the binary packages; debmake guesses the rest.",
      "After debmake, run debuild.",
      "The debmakers start the packaging of an upstream tarball.",
      "debmake-doc explains debmake, debmake and debmake in depth."};
  add_kb("kb_b");
  add_doc("doc_b", "kb_b");
  set_setting("fts_kb:kb_b", "ready");
  for (size_t i = 0; i < texts.size(); ++i) {
    add_passage(texts[i]);
    // Ids in the opposite order of the first knowledge base's.
    add_chunk("a" + std::to_string(texts.size() - i), "doc_b", "kb_b", 100 + 3 * i, texts[i]);
  }
  const auto order = [&](const std::string& kb) {
    Result<RetrievedEvidence> r = retrieve_evidence(*state_, "debmake -T", "debmake -T", kb, 6);
    EXPECT_TRUE(r.ok()) << r.error().message();
    std::vector<std::string> snippets;
    if (r.ok()) {
      for (const Evidence& e : r->evidence) snippets.push_back(e.snippet);
    }
    return snippets;
  };
  const std::vector<std::string> first = order("kb_a");
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(order("kb_b"), first);
}

// Japanese: a particle or a change of script ends a word.
TEST(JapaneseQueryTermsTest, KanaRunsSplitAtScriptChangesAndParticles) {
  struct Case {
    const char* query;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"システムを", {"システム"}},
      {"されたファイルを", {"された", "ファイル"}},
      {"リムーバブルメディアをイジェクトする", {"リムーバブルメディア", "イジェクト", "する"}},
      {"データベースのバックアップ", {"データベース", "バックアップ"}},
      {"ユーザー名", {"ユーザー", "名"}},
      {"CD-ROMドライブ", {"cd", "rom", "ドライブ"}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_terms(c.query), c.terms) << c.query;
}

// The eject(1) page's own NAME line finds it by keywords.
TEST_F(KeywordRecallTest, AJapaneseNameLineFindsItsPage) {
  const std::string eject = add_passage(
      "eject コマンドを使うと、リムーバブルメディア (CD-ROM、フロッピーディスク、テープ、JAZ "
      "ディスク、ZIP ディスクなど) をソフトウェア制御でイジェクトできる。");
  const KeywordResult r = search("リムーバブルメディアをイジェクトする");
  const double* score = r.hits.find(eject);
  ASSERT_NE(score, nullptr);
  EXPECT_GE(*score, 2.0 / 3.0);
}

}  // namespace
}  // namespace tess::retrieval
