/*
 * Checks where pages are cut into chunks, then the token estimate and the UTF-8 helpers. The chunk
 * tests build sentences of known length, pass them through chunk_text and compare the texts, and
 * some also compare ords and page numbers. The expected cuts rest on a size of 400 and an overlap
 * of 80, so a change to kChunkSize or kChunkOverlap means working out the affected cases anew.
 */
#include "text/chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "text/token_estimate.h"

namespace tess::text {
namespace {

struct TestPage {
  uint32_t page = 0;
  std::string text;
};

// A sentence of exactly `chars` characters: `fill` repeated, then a full stop.
std::string sentence(size_t chars, const std::string& fill = "a") {
  std::string s;
  // `fill` must be one character, of however many bytes, for the count to hold. Comparing i + 1
  // keeps a length of 0 from wrapping around; it yields the full stop alone.
  for (size_t i = 0; i + 1 < chars; ++i) s += fill;
  return s + ".";
}

std::vector<std::string> texts_of(const std::vector<TextChunk>& chunks) {
  std::vector<std::string> out;
  for (const TextChunk& c : chunks) out.push_back(c.text);
  return out;
}

TEST(ChunkText, PacksSentencesOfOnePage) {
  const std::string s300 = sentence(300), s150 = sentence(150, "b"), s50 = sentence(50, "c");
  const std::string s60 = sentence(60), s390 = sentence(390, "b"), s10 = sentence(10, "c");
  const std::string s1000 = sentence(1000);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  // "Pi is 3.14 or so" is cut into "Pi is 3." and "14 or so", and since no white space stood
  // between them the join adds nothing. For 300, 150 and 50, the second sentence would make 450,
  // so the first chunk closes; 300 is over the overlap and stays behind, and the other two share
  // the next chunk.
  const Case cases[] = {
      {"three short sentences", "One. Two! Three?", {"One. Two! Three?"}},
      {"decimal number is cut after its dot and joined as it stood",
       "Pi is 3.14 or so",
       {"Pi is 3.14 or so"}},
      {"file name and address keep their dots",
       "Get debhello-0.0.tar.gz from https://www.example.org/DL/package-1.0.tar.gz today.",
       {"Get debhello-0.0.tar.gz from https://www.example.org/DL/package-1.0.tar.gz today."}},
      {"any run of white space between sentences becomes one blank",
       "One.  Two.\n\nThree. \t Four.\u3000Five",
       {"One. Two. Three. Four. Five"}},
      {"every line is a sentence",
       "first line\n  second line  \nthird",
       {"first line second line third"}},
      {"300+150 > 400, 300 not carried", s300 + " " + s150 + " " + s50, {s300, s150 + " " + s50}},
      {"60 carried, 390 not carried", s60 + s390 + s10, {s60, s60 + s390, s10}},
      {"one long sentence stays whole", s1000, {s1000}},
      {"blank page", " \n\t\u3000 \n", {}},
      {"empty page", "", {}},
      {"CJK sentence ends cut, comma and colon do not",
       "你好。世界！真的？是；逗号，冒号：结束",
       {"你好。世界！真的？是；逗号，冒号：结束"}},
      {"fullwidth full stop is no sentence end", "甲．乙", {"甲．乙"}},
      {"exactly the size stays in one chunk",
       sentence(200) + sentence(200, "b"),
       {sentence(200) + sentence(200, "b")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TestPage> pages = {{1, c.text}};
    const std::vector<TextChunk> chunks = chunk_text(pages, kChunkSize, kChunkOverlap);
    EXPECT_EQ(texts_of(chunks), c.want);
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].ord, i);
      EXPECT_EQ(chunks[i].page, 1u);
    }
  }
}

TEST(ChunkText, CountsCharactersNotBytes) {
  // 200 ideographs take 600 bytes but count 200: two of them fill one chunk exactly.
  const std::string a = sentence(200, "中"), b = sentence(200, "文");
  const std::vector<TestPage> fits = {{1, a + b}};
  EXPECT_EQ(texts_of(chunk_text(fits, 400, 80)), std::vector<std::string>{a + b});
  // One character more: 200 + 201 = 401 passes the size, and `a` is too long to be carried.
  const std::string c = sentence(201, "字");
  const std::vector<TestPage> over = {{1, a + c}};
  EXPECT_EQ(texts_of(chunk_text(over, 400, 80)), (std::vector<std::string>{a, c}));
}

TEST(ChunkText, CarriesEveryTrailingSentenceThatFitsTheOverlap) {
  // 30 + 40 = 70 <= 80 are carried; the 320 before them would pass the overlap.
  const std::string s320 = sentence(320), s40 = sentence(40, "b"), s30 = sentence(30, "c"),
                    s100 = sentence(100, "d");
  // The first three make 390 and the last would bring 490, which closes the chunk. Carrying walks
  // back from the end and stops at the first sentence that does not fit, so the next chunk counts
  // 70 + 100 = 170.
  const std::vector<TestPage> pages = {{1, s320 + s40 + s30 + s100}};
  EXPECT_EQ(texts_of(chunk_text(pages, 400, 80)),
            (std::vector<std::string>{s320 + s40 + s30, s40 + s30 + s100}));
}

TEST(ChunkText, JoiningBlanksMoveNoBoundary) {
  // The same sentences with and without white space between them: the cuts fall at the
  // same sentences, and the texts differ only by the joining blanks.
  std::string spaced, packed;
  // Lengths vary between 17 and 146, on both sides of the overlap, and every third separator is a
  // line break, which is joined as a blank too.
  for (size_t i = 0; i < 40; ++i) {
    const std::string s =
        sentence(17 + (i * 37) % 130, std::string(1, static_cast<char>('a' + i % 26)));
    spaced += s + (i % 3 == 0 ? "\n" : " ");
    packed += s;
  }
  const std::vector<TestPage> a = {{1, spaced}}, b = {{1, packed}};
  const std::vector<TextChunk> with_blanks = chunk_text(a, kChunkSize, kChunkOverlap);
  const std::vector<TextChunk> without = chunk_text(b, kChunkSize, kChunkOverlap);
  ASSERT_EQ(with_blanks.size(), without.size());
  ASSERT_GT(without.size(), 3u);
  for (size_t i = 0; i < without.size(); ++i) {
    SCOPED_TRACE(i);
    std::string unblanked = with_blanks[i].text;
    // The sentences hold no blanks of their own, so just the joining ones go.
    std::erase(unblanked, ' ');
    EXPECT_EQ(unblanked, without[i].text);
  }
}

TEST(ChunkText, NumbersAcrossPagesWithoutCarryingOver) {
  const std::vector<TestPage> pages = {
      {1, "Short one."}, {2, "   "}, {3, "Short two."}, {7, sentence(390) + sentence(20, "b")}};
  // Blank page 2 takes no ord, so page 3 gets 1. "Short one." would fit the overlap but is not
  // repeated, because each page is cut on its own. On page 7, 390 + 20 = 410 passes the size.
  const std::vector<TextChunk> chunks = chunk_text(pages, kChunkSize, kChunkOverlap);
  const std::vector<TextChunk> want = {
      {0, 1, "Short one."}, {1, 3, "Short two."}, {2, 7, sentence(390)}, {3, 7, sentence(20, "b")}};
  EXPECT_EQ(chunks, want);
}

TEST(ChunkText, DocumentOfBlankPagesGivesNothing) {
  const std::vector<TestPage> pages = {{1, ""}, {2, " \n "}};
  EXPECT_TRUE(chunk_text(pages, kChunkSize, kChunkOverlap).empty());
}

TEST(EstimateTokensCjk, MatchesWorkedExamples) {
  std::string ideographs20, ideographs100;
  for (int i = 0; i < 20; ++i) ideographs20 += "字";
  for (int i = 0; i < 100; ++i) ideographs100 += "字";
  struct Case {
    const char* name;
    std::string text;
    uint32_t want;
  };
  // "abc中文" has one run and trunc(2.3) = 2 for its ideographs, so 1 + 2 + 1 = 4. In "cafés" the é
  // parts "caf" from "s", so 2 + 1 = 3.
  const Case cases[] = {
      {"empty", "", 1},
      {"two words", "hello world", 3},
      {"underscore and hyphen end runs", "foo_bar-baz", 4},
      {"20 ideographs", ideographs20, 24},
      {"100 ideographs: single-precision product is exactly 115", ideographs100, 116},
      {"letters then ideographs", "abc中文", 4},
      {"digits are word characters", "v2 3d", 3},
      {"non-ASCII letters end a run", "caf\u00e9s", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_tokens_cjk(c.text), c.want);
  }
}

TEST(Utf8Text, InvalidBytesReadAsOneReplacementEach) {
  // C3 needs a continuation byte and 28 is none, so C3 counts alone and 28 reads as "(". ED A0 80
  // would be U+D800, so its bytes count one each, which makes 7 in all.
  const std::string bad = "a\xC3\x28\xED\xA0\x80z";  // truncated pair, then a surrogate
  EXPECT_EQ(count_chars(bad), 7u);
  EXPECT_EQ(decode_utf8_at(bad, 1).value, kReplacementChar);
  EXPECT_EQ(trim_white_space("\u3000 x y\u00a0\n"), "x y");
  std::string out;
  append_utf8(out, 0x1F600);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_utf8_at(out, 0).value, 0x1F600u);
}

}  // namespace
}  // namespace tess::text
