/*
 * Checks how embedding settings become a configuration, how that configuration becomes a signature
 * and a vector width, and how a signature becomes the 64-bit fingerprint kept in a signed column.
 * The later tests cover the byte form of vectors, their normalisation and the reading of settings
 * from a prepared in-memory database. The tests share no state, and the tables name the running
 * case through SCOPED_TRACE.
 */
#include "indexing/embed_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "indexing/embed_engine.h"
#include "indexing/vector_blob.h"
#include "indexing/vector_math.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::indexing {
namespace {

// Fills just the three fields that decide signature and width; `url` and `api_key` keep the
// struct's defaults.
EmbedConfig config_of(std::string provider, std::string model, uint64_t dim) {
  EmbedConfig c;
  c.provider = std::move(provider);
  c.model = std::move(model);
  c.dim = dim;
  return c;
}

TEST(EmbedIntraThreads, OneCoreIsLeftToTheRestOfTheProcess) {
  // One core is held back, so 8 gives 7. Counts 0 and 1 both give 1: subtracting from 0 would
  // wrap, and a session needs at least one thread.
  const unsigned cores[] = {0, 1, 2, 3, 8};
  const uint64_t want[] = {1, 1, 1, 2, 7};
  for (size_t i = 0; i < std::size(cores); ++i) {
    SCOPED_TRACE(cores[i]);
    EXPECT_EQ(embed_intra_threads(cores[i]), want[i]);
  }
}

TEST(ParseEmbedDim, AcceptsPlusAndDigitsOnly) {
  struct Case {
    const char* in;
    uint64_t want;
  };
  // A text outside the grammar or the range falls back to 384 and reports no error. 8192 is the
  // largest width accepted, and 18446744073709551616 is 2^64, one more than a uint64_t holds. "0"
  // is valid and stays 0 here; raising it to 64 is left to `expected_dim`.
  const Case cases[] = {
      {"0", 0},
      {"+512", 512},
      {"384", 384},
      {"-1", 384},
      {" 384", 384},
      {"384 ", 384},
      {"3.5", 384},
      {"", 384},
      {"+", 384},
      {"++5", 384},
      {"1e3", 384},
      {"8192", 8192},
      {"8193", 384},
      {"18446744073709551616", 384},
      {"99999999999999999999999", 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_embed_dim(c.in), c.want);
  }
}

TEST(EmbedSignature, FollowsProviderModelAndWidth) {
  struct Case {
    const char* name;
    EmbedConfig config;
    const char* signature;
    uint64_t expected_dim;
  };
  // The width is part of a hashing signature, after being raised to 64, but not of a remote one:
  // widths 32 and 1024 both sign as "http:m" and differ only in `expected_dim`. In the Unicode row
  // the sigma ends a word and so takes its final form, and U+0130 becomes two characters, i and
  // U+0307.
  const Case cases[] = {
      {"hashing, width 0 raised to 64", config_of("hash", "", 0), "hash:64", 64},
      {"hashing, width 512", config_of("anything", "m", 512), "hash:512", 512},
      {"local ignores model and width", config_of("local-onnx", "other-model", 1024),
       "onnx:multilingual-e5-small-onnx-q:384:mean:e5", 384},
      {"remote model trimmed and lower-cased",
       config_of("openai-compatible", "  Text-Embedding-Small  ", 384), "http:text-embedding-small",
       384},
      {"remote http, width 32", config_of("http", "M", 32), "http:m", 64},
      {"remote http, width 1024", config_of("http", "M", 1024), "http:m", 1024},
      {"remote, full Unicode lower-casing", config_of("http", "\u00c4\u03a3 \u0130", 384),
       "http:\u00e4\u03c2 i\u0307", 384},
      {"provider case matters: Local-ONNX hashes", config_of("Local-ONNX", "x", 100), "hash:100",
       100},
      {"provider case matters: HTTP hashes", config_of("HTTP", "x", 10), "hash:64", 64},
      {"provider is not trimmed", config_of(" http", "x", 384), "hash:384", 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_embed_signature(c.config), c.signature);
    EXPECT_EQ(expected_dim(c.config), c.expected_dim);
  }
}

TEST(EmbedSignature, IgnoresUrlAndKey) {
  EmbedConfig a = config_of("openai-compatible", "m", 384);
  EmbedConfig b = a;
  // Address and key say where and how the model is reached, not which vectors it gives, so
  // changing them must leave the signature equal.
  b.url = "http://elsewhere/v1";
  b.api_key = "k";
  EXPECT_EQ(compute_embed_signature(a), compute_embed_signature(b));
}

TEST(SpaceFingerprint, IsFnv1a64WithZeroReplaced) {
  struct Case {
    const char* in;
    uint64_t want;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"abc", 0xe71fa2190541574bULL},
      {"hash:384", 0x0d683942da2e60aaULL},
      {"onnx:multilingual-e5-small-onnx-q:384:mean:e5", 0xcb9ebe9d3c731e08ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(space_fingerprint(c.in), c.want);
  }
  // The fingerprint has its top bit set, so the signed column shows it as a negative number: the
  // same 64 bits, less 2^64. Reading it back must restore the unsigned value exactly.
  EXPECT_EQ(space_to_column(space_fingerprint(kLocalSignature)), -3774369855156576760LL);
  EXPECT_EQ(space_from_column(-3774369855156576760LL), 0xcb9ebe9d3c731e08ULL);
}

TEST(VectorBlob, IsLittleEndianFloatsWithoutHeader) {
  const std::vector<float> v = {1.0f, -2.5f};
  // 1.0f is 0x3F800000 and -2.5f is 0xC0200000, each stored lowest byte first. Without a header,
  // the number of floats follows from the blob's length alone.
  const std::vector<uint8_t> want = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0};
  EXPECT_EQ(vector_to_blob(v), want);
  EXPECT_TRUE(vector_to_blob(std::vector<float>{}).empty());
  Result<std::vector<float>> back = blob_to_vector(want);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, v);
  // Three bytes are no whole number of four-byte floats, so decoding must fail rather than drop
  // the remainder.
  const std::vector<uint8_t> odd = {1, 2, 3};
  Result<std::vector<float>> bad = blob_to_vector(odd);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), "vector_blob");
}

TEST(L2Normalize, DividesByLengthAndKeepsZeros) {
  // The length is sqrt(9 + 16) = 5, which gives 0.6 and 0.8.
  std::vector<float> v = {3.0f, 4.0f};
  l2_normalize(v);
  EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
  // A zero vector has length 0, and dividing by it would give NaN, so it must come back unchanged.
  std::vector<float> zeros = {0.0f, 0.0f, 0.0f};
  l2_normalize(zeros);
  EXPECT_EQ(zeros, (std::vector<float>{0.0f, 0.0f, 0.0f}));
  std::vector<float> empty;
  l2_normalize(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(ReadEmbedSettings, UsesDefaultsAndStoredTextsAsTheyStand) {
  Result<sqlite::Connection> conn = sqlite::Connection::open_memory();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(store::prepare_database(*conn).ok());
  EmbedConfig defaults = read_embed_settings(*conn);
  EXPECT_EQ(defaults.provider, "local-onnx");
  EXPECT_EQ(defaults.url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(defaults.model, "multilingual-e5-small-onnx-q");
  EXPECT_EQ(defaults.dim, 384u);
  EXPECT_TRUE(defaults.api_key.empty());

  // Provider and model come back with their spaces and capitals. Since providers are compared
  // exactly, " HTTP " would not select the remote path. The width alone is parsed, "+512" becoming
  // 512.
  ASSERT_TRUE(store::set_setting(*conn, "embed_provider", " HTTP ").ok());
  ASSERT_TRUE(store::set_setting(*conn, "embed_model", "  M  ").ok());
  ASSERT_TRUE(store::set_setting(*conn, "embed_dim", "+512").ok());
  ASSERT_TRUE(store::set_setting(*conn, "embed_api_key", "from-settings").ok());
  EmbedConfig stored = read_embed_settings(*conn);
  EXPECT_EQ(stored.provider, " HTTP ");
  EXPECT_EQ(stored.model, "  M  ");
  EXPECT_EQ(stored.dim, 512u);
  // The key is never taken from the settings table.
  EXPECT_TRUE(stored.api_key.empty());
}

}  // namespace
}  // namespace tess::indexing
