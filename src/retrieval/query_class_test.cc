#include "retrieval/query_class.h"

#include <gtest/gtest.h>

namespace tess::retrieval {
namespace {

TEST(QueryClass, ClassifiesByWordingAlone) {
  struct Case {
    const char* query;
    QueryClass want;
  };
  const Case cases[] = {
      {"", QueryClass::kLookup},
      {"A vs B", QueryClass::kComparison},
      {"devs", QueryClass::kComparison},         // a substring test, not a whole-word one
      {"differences", QueryClass::kComparison},  // contains "differ"
      {"COMPARE A AND B", QueryClass::kComparison},
      {"alpha, beta", QueryClass::kComparison},      // two entities
      {"alpha, alpha", QueryClass::kLookup},         // one entity, 12 characters
      {"x, y", QueryClass::kLookup},                 // one word character each
      {"abcdefghijklmnopq", QueryClass::kLookup},    // 17 characters
      {"abcdefghijklmnopqr", QueryClass::kSummary},  // 18 characters, no entity
      {"how does the installer handle proxies, briefly", QueryClass::kLookup},
      {"how does the installer handle proxies briefly", QueryClass::kSummary},
      {"summary of alpha and beta", QueryClass::kSummary},
      {"什么 和 哪个", QueryClass::kLookup},  // both cores are stop words
      {"标准版和专业版", QueryClass::kComparison},
      {"请总结", QueryClass::kSummary},
      {"模型对比", QueryClass::kComparison},
      {"overview", QueryClass::kSummary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(classify_query(c.query), c.want);
  }
}

TEST(QueryClass, CountsDistinctShortPieces) {
  struct Case {
    const char* lower;
    size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"alpha, beta", 2},
      {"alpha ,alpha", 1},          // equal after trimming
      {"(alpha), alpha", 2},        // the trimmed piece counts, not its core
      {"以及标准版以及专业版", 2},  // "以及" separates as a whole
      {"a long sentence without any separator", 0},
      {"what / how", 0},  // cores that are stop words
      {"x / y", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower);
    EXPECT_EQ(count_entities(c.lower), c.want);
  }
}

}  // namespace
}  // namespace tess::retrieval
