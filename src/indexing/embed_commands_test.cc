/*
 * Tests the path from the stored settings and the vault key to a configuration, from there to
 * vectors, and back to the status and probe answers. Each fixture brings its own test state, so
 * settings, vault entries and vector rows do not pass from one test to the next. The local model
 * is replaced by a fake or by a folder of placeholder files, and the remote endpoint by a small
 * test server. Several tests run in stages on one fixture, where a later stage depends on the
 * failure or the files left by an earlier one.
 */
#include "indexing/embed_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "indexing/embed_dispatch.h"
#include "indexing/embed_engine.h"
#include "indexing/embed_settings.h"
#include "indexing/hash_embedder.h"
#include "indexing/local_model/local_model.h"
#include "indexing/testing/embed_test_server.h"
#include "runtime/runtime.h"
#include "store/app_state.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/testing/test_state.h"
#include "store/vault.h"
#include "wrap/http/http.h"

namespace tess::indexing {
namespace {

using namespace testing;

// Answers 384-value vectors whose first value is the text's length; can be told to throw.
class FakeLocalModel : public LocalEmbedder {
 public:
  Result<Vectors> embed(std::span<const std::string> texts,
                        const EmbedProgress& progress) override {
    // Counted before the throw, so a failing call counts too.
    ++calls;
    if (throw_next) throw std::runtime_error("worker died");
    Vectors out;
    for (const std::string& t : texts) {
      std::vector<float> v(384, 0.0f);
      v[0] = static_cast<float>(t.size());
      out.push_back(std::move(v));
    }
    if (progress) progress(1, 1);
    return out;
  }
  // Atomic because embed may run on a worker thread while the test reads the count from its own.
  std::atomic<int> calls{0};
  // Stays set once switched on; embed does not clear it.
  bool throw_next = false;
};

// The test state with a client and maybe an engine. Foreign keys are off on its connection so
// vector rows can be written without their chunks.
struct Fixture : store::testing::TestState {
  explicit Fixture(std::shared_ptr<EmbedEngine> engine = nullptr,
                   std::shared_ptr<http::Client> client = std::make_shared<http::Client>())
      : TestState({.gateway_url = "",
                   .http_client = std::move(client),
                   .embed_engine = std::move(engine)}) {
    exec("PRAGMA foreign_keys=OFF");
  }

  // Takes the knowledge base first, while the base class takes the chunk first. The space is the
  // signed column value, with 0 for unknown.
  void add_vector(const std::string& kb, const std::string& chunk, int64_t dim, int64_t space) {
    TestState::add_vector(chunk, kb, dim, {}, space);
  }
};

// Goes from a signature text to the value the space column holds, by the same two steps the
// product code uses.
int64_t column_space(std::string_view signature) {
  return space_to_column(space_fingerprint(signature));
}

TEST(LoadEmbedConfig, ReadsSettingsAndTheVaultKey) {
  Fixture f;
  Result<EmbedConfig> defaults = load_embed_config(f.state());
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->provider, "local-onnx");
  EXPECT_EQ(defaults->dim, 384u);
  EXPECT_EQ(defaults->api_key, "");

  ASSERT_TRUE(store::vault_set(f.root(), "embed_api_key", "vault-key").ok());
  f.set_setting("embed_provider", "http");
  // The minus sign is not a digit, so the whole text is refused and the width falls back to 384.
  f.set_setting("embed_dim", "-1");
  Result<EmbedConfig> config = load_embed_config(f.state());
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->provider, "http");
  EXPECT_EQ(config->dim, 384u);
  EXPECT_EQ(config->api_key, "vault-key");
}

// A search reads the vault only for the provider that sends the key.
TEST(LoadEmbedConfig, AQueryReadsTheVaultKeyOnlyForARemoteProvider) {
  Fixture f;
  ASSERT_TRUE(store::vault_set(f.root(), "embed_api_key", "vault-key").ok());
  struct Case {
    const char* provider;
    const char* key;
  };
  // The vault holds the key in each case; just the provider decides whether the query
  // configuration carries it.
  for (const Case& c : {Case{"local-onnx", ""}, Case{"hash", ""}, Case{"http", "vault-key"}}) {
    SCOPED_TRACE(c.provider);
    f.set_setting("embed_provider", c.provider);
    Result<EmbedConfig> config = load_embed_config_for_query(f.state());
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->provider, c.provider);
    EXPECT_EQ(config->api_key, c.key);
    // The full load returns the key even for providers that do not send it.
    Result<EmbedConfig> full = load_embed_config(f.state());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->api_key, "vault-key");
  }
}

TEST(LoadEmbedConfig, MovesAKeyFromTheSettingsIntoTheVaultOnce) {
  Fixture f;
  ASSERT_TRUE(store::vault_set(f.root(), "embed_api_key", "older-vault-key").ok());
  f.set_setting("embed_api_key", "settings-key");
  Result<EmbedConfig> first = load_embed_config(f.state());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->api_key, "settings-key");  // the settings value wins, as before
  // The row itself is gone, not merely blank. That is what separates a moved key from the empty
  // row in the test below.
  EXPECT_EQ(f.setting("embed_api_key"), "<unset>");
  EXPECT_EQ(*store::vault_get(f.root(), "embed_api_key"),
            std::optional<std::string>("settings-key"));
  // With the row deleted, this load can get the key from the vault alone, which proves that the
  // move has replaced the older entry.
  Result<EmbedConfig> second = load_embed_config(f.state());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->api_key, "settings-key");
}

TEST(LoadEmbedConfig, EmptySettingsKeyLetsTheVaultThrough) {
  Fixture f;
  ASSERT_TRUE(store::vault_set(f.root(), "embed_api_key", "vault-key").ok());
  f.set_setting("embed_api_key", "");
  Result<EmbedConfig> config = load_embed_config(f.state());
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->api_key, "vault-key");
  EXPECT_EQ(f.setting("embed_api_key"), "");  // nothing to move, the row stays
}

TEST(LoadEmbedConfig, RefusesAPoisonedLockButStatusReadersDoNot) {
  Fixture f;
  // Marks the database lock as failed; the guard is released at once, so later calls meet a failed
  // lock and not a held one.
  f.state().db.lock().mark_failed();
  Result<EmbedConfig> config = load_embed_config(f.state());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "poisoned lock: another task failed inside");
  // The status call loads the configuration first, so it returns that error before it reads the
  // signature or the vectors.
  Result<Json> status = embed_status(f.state());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "poisoned lock: another task failed inside");
  // The same failed lock does not stop these two readers, which still see a setting written after
  // the failure.
  f.set_setting("embed_signature", "hash:64");
  EXPECT_EQ(read_embed_signature(f.state()), "hash:64");
  EXPECT_TRUE(check_vector_space(f.state(), std::nullopt, 1).ok());
}

TEST(CheckVectorSpace, CountsWidthsAndSpacesPerKnowledgeBase) {
  Fixture f;
  const int64_t local = column_space(kLocalSignature);
  // The fingerprint has its top bit set, so this test also covers a space that turns negative in
  // the signed column and must still compare equal.
  ASSERT_LT(local, 0);  // bound with the same bits as a negative integer
  f.add_vector("kb_a", "a1", 384, local);
  f.add_vector("kb_a", "a2", 384, local);
  f.add_vector("kb_b", "b1", 768, local);
  // Space 0 counts as unknown, not as foreign, although the width is right.
  f.add_vector("kb_b", "b2", 384, 0);
  // The width equals that of the local model, so nothing but the fingerprint reveals this row as
  // foreign.
  f.add_vector("kb_b", "b3", 384, column_space("hash:384"));
  const uint64_t space = space_fingerprint(kLocalSignature);
  struct Case {
    const char* name;
    std::optional<std::string_view> kb;
    VectorSpaceCheck want;
  };
  // Each expected value lists the distinct widths in rising order, the row count, and then the
  // unknown and the foreign rows. For kb_b that is widths 384 and 768, three rows, b2 unknown and
  // b3 foreign. The total over both bases is five rows, with each width still listed once.
  const Case cases[] = {
      {"one clean knowledge base", "kb_a", {{384}, 2, 0, 0}},
      {"mixed widths, unknown and foreign spaces", "kb_b", {{384, 768}, 3, 1, 1}},
      {"no vectors", "kb_none", {{}, 0, 0, 0}},
      {"every knowledge base", std::nullopt, {{384, 768}, 5, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<VectorSpaceCheck> got = check_vector_space(f.state(), c.kb, space);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  const std::string sig(kLocalSignature);
  // The first call passes, and each later one breaks one thing: no stored signature, another
  // signature, another expected width, a mixed knowledge base, and no vectors at all.
  EXPECT_TRUE(vector_space_ok(*check_vector_space(f.state(), "kb_a", space), sig, sig, 384));
  EXPECT_FALSE(vector_space_ok(*check_vector_space(f.state(), "kb_a", space), "", sig, 384));
  EXPECT_FALSE(
      vector_space_ok(*check_vector_space(f.state(), "kb_a", space), "hash:384", sig, 384));
  EXPECT_FALSE(vector_space_ok(*check_vector_space(f.state(), "kb_a", space), sig, sig, 768));
  EXPECT_FALSE(vector_space_ok(*check_vector_space(f.state(), "kb_b", space), sig, sig, 384));
  // An empty knowledge base does not pass this check, whereas embed_status reports no mismatch
  // when there are no vectors. The two answers are not simply opposites.
  EXPECT_FALSE(vector_space_ok(*check_vector_space(f.state(), "kb_none", space), sig, sig, 384));
}

TEST(EmbedStatus, ReportsMismatchOnlyWhenVectorsExist) {
  struct Vec {
    int64_t dim;
    const char* signature;  // nullptr: space 0
  };
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no setting
    std::vector<Vec> vectors;
    bool mismatch;
    // A braced list becomes a JSON array, so {64} below means an array with one width.
    Json stored_dims;
    int64_t unknown;
    int64_t foreign;
  };
  // Without vectors even a differing signature is no mismatch. In the rows that expect one, a
  // single condition is broken at a time: the recorded signature, a width, an unknown space or a
  // foreign space. The row with hash:65 keeps width 64, so its fingerprint alone must trigger the
  // result.
  const Case cases[] = {
      {"no vectors, no signature", nullptr, {}, false, Json::array(), 0, 0},
      {"no vectors, another signature", "hash:999", {}, false, Json::array(), 0, 0},
      {"vectors, empty signature", "", {{64, "hash:64"}}, true, {64}, 0, 0},
      {"vectors, no signature", nullptr, {{64, "hash:64"}}, true, {64}, 0, 0},
      {"all in the current space",
       "hash:64",
       {{64, "hash:64"}, {64, "hash:64"}},
       false,
       {64},
       0,
       0},
      {"two widths", "hash:64", {{64, "hash:64"}, {768, "hash:64"}}, true, {64, 768}, 0, 0},
      {"a row without space", "hash:64", {{64, "hash:64"}, {64, nullptr}}, true, {64}, 1, 0},
      {"a row of a foreign space", "hash:64", {{64, "hash:64"}, {64, "hash:65"}}, true, {64}, 0, 1},
      {"stored signature differs", "hash:128", {{64, "hash:64"}}, true, {64}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Not one of the known provider names, so the hashing embedder is chosen. Its width 10 is
    // raised to 64, which gives the signature hash:64 and the expected width 64 checked below.
    f.set_setting("embed_provider", "hashing");
    f.set_setting("embed_dim", "10");
    if (c.stored) f.set_setting("embed_signature", c.stored);
    for (size_t i = 0; i < c.vectors.size(); ++i) {
      const Vec& v = c.vectors[i];
      f.add_vector("kb", "c" + std::to_string(i), v.dim,
                   v.signature ? column_space(v.signature) : 0);
    }
    Result<Json> got = embed_status(f.state());
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->at("current"), "hash:64");
    EXPECT_EQ(got->at("stored"), c.stored ? c.stored : "");
    EXPECT_EQ(got->at("mismatch"), c.mismatch);
    EXPECT_EQ(got->at("expectedDim"), 64);
    EXPECT_EQ(got->at("storedDims"), c.stored_dims);
    EXPECT_EQ(got->at("unknownRows"), c.unknown);
    EXPECT_EQ(got->at("foreignRows"), c.foreign);
    // Counts the top-level keys, with localModel as one of them, so a key added to the answer must
    // be added here too.
    EXPECT_EQ(got->size(), 8u);
  }
}

TEST(EmbedStatus, NamesTheFolderAndTheMissingLocalModelFiles) {
  // Declared before the fixture, so the folder is removed after the engine that points into it is
  // gone.
  tess::testing::TempDir models;
  const std::filesystem::path dir = models.path() / "embedding";
  std::filesystem::create_directories(dir);
  Fixture f(new_embed_engine(dir, 1));
  Result<Json> empty = embed_status(f.state());
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(empty->at("localModel").at("folder"), dir.string());
  EXPECT_EQ(empty->at("localModel").at("missing").size(), std::size(kLocalModelFiles));

  for (const char* name : kLocalModelFiles) {
    // The report looks for regular files and does not open them, so placeholder content is enough.
    if (std::string_view(name) != "model_optimized.onnx") std::ofstream(dir / name) << "{}";
  }
  Result<Json> one_left = embed_status(f.state());
  ASSERT_TRUE(one_left.ok());
  EXPECT_EQ(one_left->at("localModel").at("missing"), Json::array({"model_optimized.onnx"}));
}

TEST(EmbedTexts, LocalProviderNeedsItsModel) {
  tess::testing::TempDir models;
  Fixture f(new_embed_engine(models.path() / "embedding", 1));
  EmbedConfig config;
  config.provider = "local-onnx";
  // An empty batch succeeds although the model folder does not exist: nothing is loaded when there
  // is nothing to embed.
  Result<Vectors> empty = embed_texts(f.state(), config, {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  const std::vector<std::string> texts = {"passage: x"};
  Result<Vectors> missing = embed_texts(f.state(), config, texts, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "embed_onnx_file:" + (models.path() / "embedding" / "tokenizer.json").string() +
                ": No such file or directory");

  std::filesystem::create_directories(models.path() / "embedding");
  for (const char* name : kLocalModelFiles) {
    // One file is left out on purpose. A fresh load would now fail with a different message, so an
    // unchanged message proves that the kept error was returned.
    if (std::string(name) != "special_tokens_map.json") {
      tess::testing::write_file(models.path() / "embedding" / name, "{}");
    }
  }
  // The failed load is kept until the next index run resets it.
  Result<Vectors> sticky = embed_texts(f.state(), config, texts, {});
  ASSERT_FALSE(sticky.ok());
  EXPECT_EQ(sticky.error().message(), missing.error().message());
  reset_local_model_error(*f.state().embedder);
  Result<Vectors> one_missing = embed_texts(f.state(), config, texts, {});
  ASSERT_FALSE(one_missing.ok());
  EXPECT_EQ(one_missing.error().code(), "embed_onnx_file");
  // The error has moved on from tokenizer.json to the file still absent, so the reset did lead to
  // a new load.
  EXPECT_NE(one_missing.error().message().find("special_tokens_map.json"), std::string::npos);
}

TEST(EmbedTexts, LocalProviderRunsTheAttachedModel) {
  auto model = std::make_shared<FakeLocalModel>();
  // The folder does not exist, but with a model already attached no files are needed.
  Fixture f(new_embed_engine("/nonexistent", 1, model));
  EmbedConfig config;
  config.provider = "local-onnx";
  const std::vector<std::string> texts = {"a", "bbb"};
  Result<Vectors> got = embed_texts(f.state(), config, texts, {});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  // The fake puts the text length first, so 3 at index 1 shows that "bbb" kept its place in the
  // batch.
  EXPECT_EQ((*got)[1][0], 3.0f);
  // The exception must not leave embed_texts; it comes back as an error with the embed_onnx_join
  // prefix.
  model->throw_next = true;
  Result<Vectors> failed = embed_texts(f.state(), config, texts, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "embed_onnx_join: worker died");
}

TEST(EmbedTexts, LocalProviderRunsOnABlockingWorker) {
  auto model = std::make_shared<FakeLocalModel>();
  runtime::Runtime workers;
  std::shared_ptr<EmbedEngine> engine = new_embed_engine("/nonexistent", 1, model);
  // Without a runtime set here, the engine has no worker threads to hand the model call to.
  engine->workers = &workers;
  Fixture f(engine);
  EmbedConfig config;
  config.provider = "local-onnx";
  std::thread::id progress_thread;
  const std::vector<std::string> texts = {"a"};
  // The callback writes a local variable by reference, which works because embed_texts returns
  // only after the model has finished.
  Result<Vectors> got = embed_texts(f.state(), config, texts, [&](uint64_t, uint64_t) {
    progress_thread = std::this_thread::get_id();
  });
  ASSERT_TRUE(got.ok()) << got.error().message();
  // A default thread id means that the callback never ran. This check is needed because such an id
  // would also pass the next one.
  EXPECT_NE(progress_thread, std::thread::id());
  EXPECT_NE(progress_thread, std::this_thread::get_id());

  workers.shutdown();  // a worker that never runs is a join failure
  Result<Vectors> cancelled = embed_texts(f.state(), config, texts, {});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message(), "embed_onnx_join: task cancelled: the runtime shut down");
}

TEST(EmbedTexts, OtherProvidersUseTheHashingEmbedder) {
  auto model = std::make_shared<FakeLocalModel>();
  Fixture f(new_embed_engine("/nonexistent", 1, model));
  // Names are compared byte for byte, so "HTTP" and "Local-ONNX" are unknown names and fall to the
  // hashing embedder, as does an empty one.
  for (const char* provider : {"HTTP", "Local-ONNX", "hash", ""}) {
    SCOPED_TRACE(provider);
    EmbedConfig config;
    config.provider = provider;
    config.url = "";  // a remote path would fail without an endpoint
    config.dim = 100;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    const EmbedProgress on_progress = [&](uint64_t d, uint64_t t) { progress.emplace_back(d, t); };
    const std::vector<std::string> texts = {"Hello", "world"};
    Result<Vectors> got = embed_texts(f.state(), config, texts, on_progress);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, hash_embed_all(texts, config));
    // Two texts give one report of 1 out of 1, so progress here does not count texts.
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}}));
    progress.clear();
    Result<Vectors> none = embed_texts(f.state(), config, {}, on_progress);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // An empty batch returns no vectors but still reports progress once, so a caller waiting for
    // the final report gets it.
    EXPECT_EQ(progress.size(), 1u);
  }
  // The attached model was available the whole time and was not called for any of these names.
  EXPECT_EQ(model->calls, 0);
}

TEST(ProbeEmbed, ReportsTheWidthOfTheProbeVector) {
  auto model = std::make_shared<FakeLocalModel>();
  Fixture f(new_embed_engine("/nonexistent", 1, model));
  struct Case {
    const char* provider;
    std::optional<uint64_t> dim;
    uint64_t want;
  };
  // The local model ignores the requested 32 and gives 384. The hashing embedder raises 32 and 0
  // to 64, takes 384 when no width is given, and keeps 1000.
  const Case cases[] = {
      {"local-onnx", 32, 384}, {"unknown", 32, 64}, {"unknown", std::nullopt, 384},
      {"unknown", 1000, 1000}, {"unknown", 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    Result<Json> got = probe_embed(f.state(), c.provider, "", " m ", std::nullopt, c.dim);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got,
              (Json{{"ok", true}, {"provider", c.provider}, {"model", " m "}, {"dim", c.want}}));
  }
  EXPECT_EQ(f.setting("embed_provider"), "<unset>");  // nothing was written

  // Far above the limit of 8192, so it is refused before a vector of that width could be
  // allocated.
  Result<Json> huge = probe_embed(f.state(), "unknown", "", "m", std::nullopt, 1u << 30);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().code(), "embed_dim_invalid");
}

TEST(ProbeEmbed, RemoteProbeTrimsUrlAndModelAndSendsTheKey) {
  // Replies with five values whatever is asked, a width found in no default, so the 5 reported
  // below can only come from the reply.
  EmbedServer server([](const std::vector<std::string>&, httplib::Response& res) {
    res.status = 200;
    res.set_content(R"({"data":[{"embedding":[1,2,3,4,5]}]})", "application/json");
  });
  Fixture f;
  Result<Json> got =
      probe_embed(f.state(), "openai-compatible", "  " + server.base_url("/v1/") + " ",
                  "  Text-Model  ", std::string("sk-1"), std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, (Json{{"ok", true},
                        {"provider", "openai-compatible"},
                        {"model", "  Text-Model  "},
                        {"dim", 5}}));
  const std::vector<EmbedServer::Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Trimmed, but with its capitals kept: lower-casing belongs to the signature and not to the
  // request.
  EXPECT_EQ(seen[0].body.at("model"), "Text-Model");
  EXPECT_EQ(seen[0].body.at("input"), Json::array({"tessaloom connectivity probe"}));
  EXPECT_EQ(seen[0].authorization, "Bearer sk-1");
}

TEST(ProbeEmbed, PassesEmbeddingErrorsOnUnchanged) {
  EmbedServer server([](const std::vector<std::string>&, httplib::Response& res) {
    res.status = 404;
    res.set_content("model not found", "text/plain");
  });
  Fixture f;
  Result<Json> got =
      probe_embed(f.state(), "http", server.base_url(), "m", std::nullopt, std::nullopt);
  ASSERT_FALSE(got.ok());
  // The status line and the response body both end up in the message, and the probe adds nothing
  // of its own.
  EXPECT_EQ(got.error().message(), "embed_http_404 Not Found: model not found");
  // A URL of blanks is empty after trimming, so it is reported as not configured.
  Result<Json> unset = probe_embed(f.state(), "http", "  ", "m", std::nullopt, std::nullopt);
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().message(), "embed_http: endpoint not configured");
}

}  // namespace
}  // namespace tess::indexing
