/*
 * Checks the pooling arithmetic on a small hand-made matrix, then runs real ONNX sessions on model
 * folders found under TESS_STAND_IN_MODELS. The session tests build their encodings by hand,
 * without a tokenizer, and give `embed` an array of pointers to them, so the encodings have to
 * outlive the call. One folder's model takes token types and the other's does not, which lets the
 * tests compare both kinds.
 */
#include "indexing/local_model/embedding_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace tess::indexing {
namespace {

const std::filesystem::path kStandIn = TESS_STAND_IN_MODELS;

Encoding encoding(std::vector<int64_t> ids, std::vector<int64_t> types = {}) {
  Encoding e;
  // The mask and the default types take their length from `ids`, so both are filled before `ids`
  // is moved from.
  e.attention_mask.assign(ids.size(), 1);
  e.type_ids = types.empty() ? std::vector<int64_t>(ids.size(), 0) : std::move(types);
  e.ids = std::move(ids);
  return e;
}

EmbeddingSession open(const char* folder) {
  Result<onnx::Session> session =
      onnx::Session::from_file(kStandIn / folder / "model_optimized.onnx", {});
  EXPECT_TRUE(session.ok()) << session.error().message();
  Result<EmbeddingSession> embedding = EmbeddingSession::create(std::move(session).value(), 1);
  EXPECT_TRUE(embedding.ok()) << embedding.error().message();
  return std::move(embedding).value();
}

void expect_near(const std::vector<float>& a, const std::vector<float>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5) << "at " << i;
}

TEST(MeanPool, AveragesUnmaskedRowsAndNormalises) {
  // Three tokens of width 2; the last is padding.
  const std::vector<float> hidden = {1, 2, 3, 6, 100, 100};
  const std::vector<int64_t> mask = {1, 1, 0};
  const std::vector<float> got = mean_pool_normalized(hidden, mask, 2);
  // The mean of (1, 2) and (3, 6) is (2, 4), of length sqrt(20), about 4.47, so the result is near
  // (0.447, 0.894); counting the padding row would pull the two values almost level.
  const double len = std::sqrt(2.0 * 2.0 + 4.0 * 4.0);
  expect_near(got, {static_cast<float>(2 / (len + 1e-12)), static_cast<float>(4 / (len + 1e-12))});
  EXPECT_EQ(mean_pool_normalized(hidden, std::vector<int64_t>{0, 0, 0}, 2),
            (std::vector<float>{0, 0}));
  EXPECT_EQ(mean_pool_normalized(std::vector<float>{0, 0}, std::vector<int64_t>{1}, 2),
            (std::vector<float>{0, 0}));  // a zero vector stays zero
}

TEST(EmbeddingSession, PaddingChangesNothing) {
  for (const char* folder : {"embedding", "embedding_types"}) {
    SCOPED_TRACE(folder);
    EmbeddingSession session = open(folder);
    EXPECT_EQ(session.takes_token_type_ids(), std::string(folder) == "embedding_types");
    const Encoding short_text = encoding({0, 10, 11, 2});
    const Encoding long_text = encoding({0, 30, 31, 32, 33, 34, 35, 2});
    const Encoding* alone[] = {&short_text};
    const Encoding* both[] = {&long_text, &short_text};
    // The later batches reuse the buffers of the first, grown and then shrunk.
    Result<Vectors> a = session.embed(alone);
    Result<Vectors> b = session.embed(both);
    Result<Vectors> again = session.embed(alone);
    ASSERT_TRUE(a.ok() && b.ok() && again.ok());
    ASSERT_EQ(b->size(), 2u);
    // The short text gets four padded positions beside the eight-token one, so rounding may differ
    // a little; the repeat below has the same shape as the first batch and must match exactly.
    expect_near((*a)[0], (*b)[1]);
    EXPECT_EQ((*a)[0], (*again)[0]);
    EXPECT_EQ((*b)[0].size(), 384u);
    double len = 0;
    for (float v : (*b)[0]) len += static_cast<double>(v) * v;
    EXPECT_NEAR(std::sqrt(len), 1.0, 1e-5);
    // A model that gave one vector for every text would pass the comparisons above.
    EXPECT_GT(std::abs((*b)[0][0] - (*b)[1][0]), 1e-6);
  }
}

TEST(EmbeddingSession, FeedsTokenTypesOnlyToModelsThatTakeThem) {
  EmbeddingSession typed = open("embedding_types");
  const Encoding first = encoding({0, 10, 2}, {0, 0, 0});
  const Encoding second = encoding({0, 10, 2}, {1, 1, 1});
  const Encoding* batch[] = {&first, &second};
  Result<Vectors> got = typed.embed(batch);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The ids are equal, so only the token types can set the two vectors apart.
  EXPECT_NE((*got)[0], (*got)[1]);

  EmbeddingSession plain = open("embedding");
  Result<Vectors> untyped = plain.embed(batch);
  ASSERT_TRUE(untyped.ok()) << untyped.error().message();
  EXPECT_EQ((*untyped)[0], (*untyped)[1]);
}

TEST(EmbeddingSession, ReportsWhatDoesNotFit) {
  EmbeddingSession session = open("embedding");
  const Encoding out_of_vocabulary = encoding({0, 1'000'000, 2});
  const Encoding* batch[] = {&out_of_vocabulary};
  Result<Vectors> got = session.embed(batch);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), "run") << got.error().message();
  // An empty batch is a success with no vectors, even just after a failed run on the same session.
  Result<Vectors> none = session.embed({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tess::indexing
