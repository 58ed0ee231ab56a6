/*
 * Feeds strings to paginate_text and checks where pages close, how they are numbered and what
 * becomes of line ends and white space. Two tests pin the page size by counting characters, and a
 * table pins the handling of blank lines, indentation and trimming.
 */
#include "parsing/paginate.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tess::parsing {
namespace {

TEST(PaginateText, PageClosesAtTheLineEndAfter1600Characters) {
  std::string text;
  // A line counts 41 characters with its line feed. After 39 lines the page holds 1599 and stays
  // open; the 40th brings 1640 and closes it, so 100 lines split into 40, 40 and 20.
  for (int i = 0; i < 100; ++i) text += std::string(40, 'a' + i % 26) + "\n";
  const auto pages = paginate_text(text);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].page, 1u);
  EXPECT_EQ(count_chars(pages[0].text), 1639u);  // 40 lines, the last LF trimmed
  EXPECT_EQ(pages[1].page, 2u);
  EXPECT_EQ(pages[2].page, 3u);
  EXPECT_EQ(count_chars(pages[2].text), 20u * 41 - 1);
}

TEST(PaginateText, CountsCharactersNotBytes) {
  // 39 lines of 40 three-byte characters: 1599 characters, well over 1600 bytes.
  std::string line;
  for (int i = 0; i < 40; ++i) line += "\xE4\xB8\xAD";
  std::string text;
  for (int i = 0; i < 39; ++i) text += line + "\n";
  // This line takes the count to 1604 and closes the page with nothing left over. Counted in
  // bytes, at 121 a line, the first page would have closed after 14 lines.
  text += "tail\n";
  const auto pages = paginate_text(text);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].text.ends_with("tail"));
}

TEST(PaginateText, EdgeCases) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<PageText> want;
  };
  const std::string long_line(10000, 'x');
  const Case cases[] = {
      {"empty", "", {{1, ""}}},
      {"blank lines only", "\n  \n\t\n\r\n", {{1, ""}}},
      {"one long line", long_line, {{1, long_line}}},
      {"CRLF, CR and LF are line ends", "one\r\ntwo\rthree\n", {{1, "one\ntwo\nthree"}}},
      {"blank line gives three LFs", "first\n\nsecond", {{1, "first\n\n\nsecond"}}},
      {"each blank line adds two LFs", "a\n\n\n\nb", {{1, "a\n\n\n\n\n\n\nb"}}},
      {"leading blank lines ignored", "\n\n  x  \n", {{1, "x"}}},
      {"indentation kept inside", "a\n    b", {{1, "a\n    b"}}},
      {"trailing white space of lines goes", "a \t\nb\xE3\x80\x80\n", {{1, "a\nb"}}},
      {"byte-order mark stays", "\xEF\xBB\xBFhello", {{1, "\xEF\xBB\xBFhello"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paginate_text(c.in), c.want);
  }
}

}  // namespace
}  // namespace tess::parsing
