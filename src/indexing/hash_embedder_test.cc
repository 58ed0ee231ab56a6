#include "indexing/hash_embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tess::indexing {
namespace {

struct Component {
  size_t bucket;
  float value;
};

std::vector<Component> nonzero(const std::vector<float>& v) {
  std::vector<Component> out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != 0.0f) out.push_back({i, v[i]});
  }
  return out;
}

TEST(HashEmbedText, PlacesGramsOfAbInTheirBuckets) {
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("b"), 0xaf63df4c8601f1a5ULL);
  EXPECT_EQ(fnv1a64("ab"), 0x089c4407b545986aULL);
  const std::vector<Component> got = nonzero(hash_embed_text("Ab", 384));
  ASSERT_EQ(got.size(), 3u);
  // Ascending bucket order: "b" (37), "ab" (234), "a" (268).
  EXPECT_EQ(got[0].bucket, 37u);
  EXPECT_FLOAT_EQ(got[0].value, 0.40824828f);
  EXPECT_EQ(got[1].bucket, 234u);
  EXPECT_FLOAT_EQ(got[1].value, -0.8164966f);
  EXPECT_EQ(got[2].bucket, 268u);
  EXPECT_FLOAT_EQ(got[2].value, 0.40824828f);
}

TEST(HashEmbedText, DropsWhiteSpaceSoGramsRunAcrossWords) {
  const std::vector<float> spaced = hash_embed_text("a b", 64);
  EXPECT_EQ(spaced, hash_embed_text("ab", 64));
  const std::vector<Component> got = nonzero(spaced);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bucket, 12u);
  EXPECT_EQ(got[1].bucket, 37u);
  EXPECT_EQ(got[2].bucket, 42u);
  EXPECT_EQ(hash_embed_text("a\u3000\u00a0\tb\n", 64), spaced);
}

TEST(HashEmbedText, WidthAndDegenerateTexts) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t dim;
    size_t width;
    size_t nonzero_count;
  };
  const Case cases[] = {
      {"empty text gives zeros", "", 384, 384, 0},
      {"white space only gives zeros", " \n\t\u2003", 384, 384, 0},
      {"dim 0 raised to 64", "x", 0, 64, 1},
      {"dim 1 raised to 64", "x", 1, 64, 1},
      {"dim 64", "x", 64, 64, 1},
      {"dim 1000", "x", 1000, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> v = hash_embed_text(c.text, c.dim);
    EXPECT_EQ(v.size(), c.width);
    const std::vector<Component> nz = nonzero(v);
    EXPECT_EQ(nz.size(), c.nonzero_count);
    for (const Component& comp : nz) EXPECT_EQ(std::fabs(comp.value), 1.0f);
  }
}

TEST(HashEmbedText, IgnoresCaseWithFullMapping) {
  EXPECT_EQ(hash_embed_text("Hello WORLD", 384), hash_embed_text("hello world", 384));
  EXPECT_EQ(hash_embed_text("\u00c4RGER \u0394\u0399\u0391", 128),
            hash_embed_text("\u00e4rger \u03b4\u03b9\u03b1", 128));
  // The capital sigma at a word's end takes the final form, elsewhere the medial one.
  EXPECT_EQ(hash_embed_text("\u039f\u03a3", 128), hash_embed_text("\u03bf\u03c2", 128));
  EXPECT_NE(hash_embed_text("\u039f\u03a3", 128), hash_embed_text("\u03bf\u03c3", 128));
}

// Every component is a sum of halves and ones and the sum of their squares stays far below a
// float's range, so no text gives a NaN or an infinity: not one character repeated far past
// the length where a float stops counting halves (2^24 additions), nor one whose grams
// cancel out, at the narrowest width.
TEST(HashEmbedText, EveryValueIsFiniteEvenForExtremeTexts) {
  const std::string repeated(size_t{20} << 20, 'a');
  const std::string cancelling = "abab";
  for (const std::string* text : {&repeated, &cancelling}) {
    SCOPED_TRACE(text->size());
    const std::vector<float> v = hash_embed_text(*text, 64);
    double norm = 0;
    for (float x : v) {
      ASSERT_TRUE(std::isfinite(x));
      norm += static_cast<double>(x) * x;
    }
    EXPECT_TRUE(norm == 0 || std::abs(norm - 1) < 1e-5) << norm;
  }
}

TEST(HashEmbedAll, EmbedsEachTextIndependentlyInOrder) {
  EmbedConfig config;
  config.provider = "hash";
  config.dim = 100;
  const std::vector<std::string> texts = {"first text", "second", ""};
  const std::vector<std::vector<float>> got = hash_embed_all(texts, config);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(got[i], hash_embed_text(texts[i], 100));
  }
  EXPECT_TRUE(hash_embed_all({}, config).empty());
}

}  // namespace
}  // namespace tess::indexing
