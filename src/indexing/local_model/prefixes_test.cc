/*
 * Runs a table of provider and text pairs through both prefix functions and compares the results
 * with the expected strings.
 */
#include "indexing/local_model/prefixes.h"

#include <gtest/gtest.h>

namespace tess::indexing {
namespace {

TEST(EmbedPrefixes, OnlyTheLocalModelGetsThem) {
  struct Case {
    const char* provider;
    const char* text;
    const char* passage;
    const char* query;
  };
  // Matching is exact: "passage:x" lacks the space and so still gets a prefix, while "Local-ONNX"
  // differs in case and counts as another provider.
  const Case cases[] = {
      {"local-onnx", "Hello", "passage: Hello", "query: Hello"},
      {"local-onnx", "passage: Hello", "passage: Hello", "query: passage: Hello"},
      {"local-onnx", "passage: passage: x", "passage: passage: x", "query: passage: passage: x"},
      {"local-onnx", "query: x", "passage: query: x", "query: query: x"},
      {"local-onnx", "passage:x", "passage: passage:x", "query: passage:x"},
      {"http", "passage: Hello", "passage: Hello", "passage: Hello"},
      {"http", "query: x", "query: x", "query: x"},
      {"Local-ONNX", "Hello", "Hello", "Hello"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the rows share their assertions.
    SCOPED_TRACE(std::string(c.provider) + " / " + c.text);
    EmbedConfig config;
    config.provider = c.provider;
    EXPECT_EQ(with_passage_prefix(config, c.text), c.passage);
    EXPECT_EQ(with_query_prefix(config, c.text), c.query);
  }
}

}  // namespace
}  // namespace tess::indexing
