/*
 * Tests loading, batching, error reporting and the giving back of memory, first with a fake runner
 * placed straight into a slot and then with the real runner on model folders from disk. Slots are
 * process-wide and keyed by folder, so each Engine works in its own temporary folder; otherwise a
 * loaded model, a recorded error or a poisoned lock would leak from one test into the next. The
 * fake carries a text's key from its token ids into the first value of its vector and records the
 * keys of each batch. That lets the tests check the order of the batches and the order of the
 * results separately.
 */
#include "indexing/local_model/local_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/testing/temp_dir.h"
#include "runtime/runtime.h"

namespace tess::indexing {
namespace {

namespace fs = std::filesystem;
using tess::testing::TempDir;
using tess::testing::write_file;

const fs::path kStandIn = TESS_STAND_IN_MODELS;

// Texts look like "<key> w w w": the key becomes the text's one content id (so a vector can
// be traced back to its text) and each further word one more token. "!" cannot be tokenised.
class FakeRunner : public ModelRunner {
 public:
  // Touches no member, because tokenize_all calls it on one runner from several threads at once.
  // "1 w w" becomes {0, 1, 5, 5, 2}: five tokens, with the key at index 1, where `run` looks for
  // it.
  Result<Encoding> tokenize(std::string_view text) const override {
    if (text.starts_with("!")) return Error::text("cannot tokenise");
    Encoding e;
    e.ids.push_back(0);
    // stoll stops at the first character that is not a digit, so the words after the key do no
    // harm. A text without a leading number throws, which tokenize_one turns into an error.
    e.ids.push_back(std::stoll(std::string(text)));
    for (char c : text) {
      if (c == ' ') e.ids.push_back(5);
    }
    e.ids.push_back(2);
    e.attention_mask.assign(e.ids.size(), 1);
    e.type_ids.assign(e.ids.size(), 0);
    return e;
  }
  Result<Vectors> run(std::span<const Encoding* const> batch) override {
    std::vector<int64_t> keys;
    Vectors out;
    for (const Encoding* e : batch) {
      keys.push_back(e->ids[1]);
      std::vector<float> v(width, 0.0f);
      v[0] = static_cast<float>(e->ids[1]);
      out.push_back(std::move(v));
    }
    // Recorded before the failure switches are looked at, so a batch that fails is listed too.
    batches.push_back(std::move(keys));
    if (throw_on_run) throw std::runtime_error("out of memory");
    if (fail_on_run) return Error::text("the model failed");
    // With a batch of one text this leaves `out` empty, so the switch must not be combined with
    // `odd_value`, which writes to the last vector.
    if (short_answer) out.pop_back();
    if (odd_value) out.back()[width - 1] = *odd_value;
    return out;
  }
  // With a runtime this can be called from another thread than the test's, so the count has its
  // own mutex and waiters are notified.
  Status release_memory() override {
    std::lock_guard lock(release_mu);
    ++releases;
    released.notify_all();
    return ok_status();
  }
  // Sets the switches and the recorded batches back but keeps `releases`, which counts over the
  // fake's whole life.
  void reset() {
    batches.clear();
    width = kLocalModelDim;
    fail_on_run = throw_on_run = short_answer = false;
    odd_value.reset();
  }
  // Gives false after ten seconds without enough releases. The predicate is checked before
  // waiting, so a release that came earlier is not missed.
  bool wait_releases(int count) {
    std::unique_lock lock(release_mu);
    return released.wait_for(lock, std::chrono::seconds(10), [&] { return releases >= count; });
  }
  std::vector<std::vector<int64_t>> batches;
  size_t width = kLocalModelDim;
  bool fail_on_run = false;
  bool throw_on_run = false;
  bool short_answer = false;
  std::optional<float> odd_value;  // put at the end of the batch's last vector
  std::mutex release_mu;
  std::condition_variable released;
  int releases = 0;
};

// An engine on a fresh folder; each test gets its own slot.
struct Engine {
  TempDir dir;
  EmbedEngine engine;
  // The folder itself is not created here, so a load fails on its first file unless
  // write_model_files has run.
  Engine() { engine.model_dir = dir.path() / "embedding"; }
  // ensure_loaded returns a model it finds in the slot before it looks at a recorded error or at
  // the disk, so no file is needed. The slot and the test share the fake, which lets a test flip
  // switches between calls.
  std::shared_ptr<FakeRunner> attach_fake() {
    auto fake = std::make_shared<FakeRunner>();
    local_model_slot(engine.model_dir)->lock()->model = fake;
    return fake;
  }
  void write_model_files() {
    fs::create_directories(engine.model_dir);
    for (const char* name : kLocalModelFiles) write_file(engine.model_dir / name, "{}");
  }
};

std::string text_with_words(int key, int words) {
  std::string t = std::to_string(key);
  for (int i = 0; i < words; ++i) t += " w";
  return t;
}

TEST(LocalEmbedBatch, EmptyListReturnsAtOnceWithoutLoading) {
  Engine e;  // no model files at all
  Result<Vectors> got = local_embed_batch(e.engine, {}, {});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->empty());
  // A load would have failed on the absent folder and recorded its error, so an empty `error`
  // shows that none was tried.
  EXPECT_FALSE(local_model_slot(e.engine.model_dir)->lock()->error.has_value());
}

TEST(LocalEmbedBatch, FailedLoadIsStickyUntilReset) {
  Engine e;
  e.write_model_files();
  fs::remove(e.engine.model_dir / "special_tokens_map.json");
  const std::vector<std::string> texts = {"1"};
  const std::string want =
      "embed_onnx_file:" + (e.engine.model_dir / "special_tokens_map.json").string() +
      ": No such file or directory";
  Result<Vectors> first = local_embed_batch(e.engine, texts, {});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), want);

  // The file is back and another is gone, but nothing is read again before a reset.
  write_file(e.engine.model_dir / "special_tokens_map.json", "{}");
  fs::remove(e.engine.model_dir / "config.json");
  Result<Vectors> second = local_embed_batch(e.engine, texts, {});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), want);
  // Both entry points go through ensure_loaded, so they report the same recorded text, although it
  // names a file that exists again by now.
  Status init = init_local_model(e.engine);
  ASSERT_FALSE(init.ok());
  EXPECT_EQ(init.error().message(), want);

  // The reset only forgets the error; the next call does the reading and meets the other absent
  // file.
  reset_local_model_error(e.engine);
  Result<Vectors> third = local_embed_batch(e.engine, texts, {});
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message(),
            "embed_onnx_file:" + (e.engine.model_dir / "config.json").string() +
                ": No such file or directory");
}

TEST(LocalEmbedBatch, ModelFilesThatCannotBeBuiltFailAsInit) {
  Engine e;
  e.write_model_files();  // every file is "{}": no tokenizer can come of it
  Status init = init_local_model(e.engine);
  ASSERT_FALSE(init.ok());
  // All five reads succeed, so the failure comes from building the runner. Only the code is
  // compared, as the rest of the message is the runner's own.
  EXPECT_EQ(init.error().code(), "embed_onnx_init") << init.error().message();
}

TEST(LocalEmbedBatch, SortsByTokenCountAndReturnsInputOrder) {
  Engine e;
  std::shared_ptr<FakeRunner> fake = e.attach_fake();
  std::vector<std::string> texts;
  // 7 and 40 have no common factor, so the 40 texts get 40 different word counts in a scrambled
  // order: 0, 7, 14, 21, 28, 35, 2 and so on.
  for (int i = 0; i < 40; ++i) texts.push_back(text_with_words(i, (i * 7) % 40));
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  Result<Vectors> got = local_embed_batch(
      e.engine, texts, [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ((*got)[i][0], static_cast<float>(i));
  // The engine keeps its default batch size, which has to be 16 here: 40 texts make (40 + 15) / 16
  // = 3 batches of 16, 16 and 8.
  EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 3}, {2, 3}, {3, 3}}));
  ASSERT_EQ(fake->batches.size(), 3u);
  EXPECT_EQ(fake->batches[0].size(), 16u);
  EXPECT_EQ(fake->batches[1].size(), 16u);
  EXPECT_EQ(fake->batches[2].size(), 8u);
  std::vector<size_t> counts;
  // Turns the recorded keys back into word counts across all batches, so the order is checked over
  // the batch borders as well as inside them.
  for (const auto& batch : fake->batches) {
    for (int64_t key : batch) counts.push_back(static_cast<size_t>((key * 7) % 40));
  }
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
}

TEST(LocalEmbedBatch, ManyTextsTokenisedOnSeveralThreadsKeepTheirOrder) {
  Engine e;
  e.engine.intra_threads = 4;
  std::shared_ptr<FakeRunner> fake = e.attach_fake();
  std::vector<std::string> texts;
  // 500 texts are over the limit of 64 for one thread. With four threads each takes 125, starting
  // at 0, 125, 250 and 375, so a mistake in the shares would show as a wrong or untokenised text.
  for (int i = 0; i < 500; ++i) texts.push_back(text_with_words(i, (i * 7) % 50));
  Result<Vectors> got = local_embed_batch(e.engine, texts, {});
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ((*got)[i][0], static_cast<float>(i));
  EXPECT_EQ(fake->batches.size(), 32u);
}

TEST(LocalEmbedBatch, BatchingFollowsTheEngine) {
  struct Case {
    const char* what;
    uint64_t batch_size;
    bool sort;
    std::vector<std::vector<int64_t>> want;
  };
  // Token counts: 1 -> 3 words, 2 -> 1 word, 3 -> 3 words, 4 -> 1 word, 5 -> 0 words.
  const std::vector<std::string> texts = {text_with_words(1, 3), text_with_words(2, 1),
                                          text_with_words(3, 3), text_with_words(4, 1),
                                          text_with_words(5, 0)};
  // By word count the order is 5 (none), 2 and 4 (one), 1 and 3 (three); the ties show that the
  // sort is stable. Unsorted, the input is simply cut into pairs, with 5 left over.
  const Case cases[] = {
      {"equal counts keep their input order", 16, true, {{5, 2, 4, 1, 3}}},
      {"unsorted", 2, false, {{1, 2}, {3, 4}, {5}}},
      {"a batch size of 0 counts as 1", 0, true, {{5}, {2}, {4}, {1}, {3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.engine.batch_size = c.batch_size;
    e.engine.sort_by_length = c.sort;
    std::shared_ptr<FakeRunner> fake = e.attach_fake();
    Result<Vectors> got = local_embed_batch(e.engine, texts, {});
    ASSERT_TRUE(got.ok()) << got.error().message();
    // The vectors come back in input order whatever the batches looked like, since embed_sorted
    // writes each one to its text's original index.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*got)[i][0], static_cast<float>(i + 1));
    EXPECT_EQ(fake->batches, c.want);
  }
}

TEST(LocalEmbedBatch, RunnerFailuresFailTheWholeCallAndAreNotRecorded) {
  struct Case {
    const char* what;
    std::function<void(FakeRunner&)> set_up;
    std::vector<std::string> texts;
    const char* want;
  };
  // The cases cover each check embed_sorted makes around a run. The odd value sits at the very end
  // of the last vector, so a finiteness check that stopped early would miss it. "!x" fails while
  // its batch is being gathered, before the runner is called.
  const Case cases[] = {
      {"768 values",
       [](FakeRunner& f) { f.width = 768; },
       {"1"},
       "embed_onnx: unexpected vector count or dimension"},
      {"one vector short",
       [](FakeRunner& f) { f.short_answer = true; },
       {"1", "2"},
       "embed_onnx: unexpected vector count or dimension"},
      {"runner error",
       [](FakeRunner& f) { f.fail_on_run = true; },
       {"1"},
       "embed_onnx: the model failed"},
      {"text that cannot be tokenised",
       [](FakeRunner&) {},
       {"1", "!x"},
       "embed_onnx: cannot tokenise"},
      {"NaN",
       [](FakeRunner& f) { f.odd_value = std::nanf(""); },
       {"1", "2"},
       "embed_onnx: the model gave a value that is not a finite number"},
      {"infinity",
       [](FakeRunner& f) { f.odd_value = -HUGE_VALF; },
       {"1"},
       "embed_onnx: the model gave a value that is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    std::shared_ptr<FakeRunner> fake = e.attach_fake();
    c.set_up(*fake);
    Result<Vectors> got = local_embed_batch(e.engine, c.texts, {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    fake->reset();
    // Goes to the same slot with the same fake, so it succeeds only if the failure neither was
    // recorded as a load error nor poisoned the lock.
    Result<Vectors> again = local_embed_batch(e.engine, std::vector<std::string>{"7"}, {});
    ASSERT_TRUE(again.ok()) << again.error().message();
  }
}

TEST(LocalEmbedBatch, CountsTokensOrCharacters) {
  FakeRunner fake;
  const std::vector<std::string> texts = {"1 w w", "!\xC3\xA9t\xC3\xA9", "2"};
  // The second text cannot be tokenised and counts as 4 characters, not as its 6 bytes, since each
  // accented letter takes two bytes in UTF-8. The others count their tokens with the ids 0 and 2
  // around them: 5 and 3.
  EXPECT_EQ(count_tokens(fake, texts), (std::vector<size_t>{5, 4, 3}));
}

TEST(LocalEmbedBatch, AFailureInsideTheLockPoisonsTheSlot) {
  Engine e;
  std::shared_ptr<FakeRunner> fake = e.attach_fake();
  fake->throw_on_run = true;
  // Unlike an exception from tokenize, one from `run` is not caught, so it leaves
  // local_embed_batch while the slot's guard is held, and that marks the lock.
  EXPECT_THROW((void)local_embed_batch(e.engine, std::vector<std::string>{"1"}, {}),
               std::runtime_error);
  // The runner works again from here on, so the errors below can only come from the marked lock.
  fake->throw_on_run = false;
  const std::string want = "embed_onnx_lock: poisoned lock: another task failed inside";
  Result<Vectors> got = local_embed_batch(e.engine, std::vector<std::string>{"1"}, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), want);
  Status init = init_local_model(e.engine);
  ASSERT_FALSE(init.ok());
  EXPECT_EQ(init.error().message(), want);
  reset_local_model_error(e.engine);  // uses the marked lock without failing
}

TEST(LocalEmbedBatch, WorkingMemoryIsGivenBackWhenTheWorkEnds) {
  Engine e;
  std::shared_ptr<FakeRunner> fake = e.attach_fake();
  const std::vector<std::string> texts = {"1", "2"};
  // Alone, every call gives it back as it ends, a failed one too.
  ASSERT_TRUE(local_embed_batch(e.engine, texts, {}).ok());
  // Without a runtime the release runs on this thread before the call returns, so the count can be
  // read without the mutex.
  EXPECT_EQ(fake->releases, 1);
  fake->fail_on_run = true;
  EXPECT_FALSE(local_embed_batch(e.engine, texts, {}).ok());
  EXPECT_EQ(fake->releases, 2);
  fake->fail_on_run = false;
  {
    // Inside holds (an index run), only the end of the last hold gives it back.
    LocalModelHold run(e.engine);
    {
      LocalModelHold other(e.engine);
      ASSERT_TRUE(local_embed_batch(e.engine, texts, {}).ok());
    }
    ASSERT_TRUE(local_embed_batch(e.engine, texts, {}).ok());
    // The inner hold has ended, but the outer one keeps the slot's count at 1, so neither that end
    // nor the two calls released anything.
    EXPECT_EQ(fake->releases, 2);
  }
  EXPECT_EQ(fake->releases, 3);
  ASSERT_TRUE(local_embed_batch(e.engine, texts, {}).ok());
  EXPECT_EQ(fake->releases, 4);
}

// With the application's runtime the memory is not given back as a call or a hold ends but
// once the folder has been idle for the engine's delay.
TEST(LocalEmbedBatch, WithARuntimeTheMemoryGoesBackOnceIdle) {
  const std::vector<std::string> texts = {"1", "2"};
  {
    // Declared before the engine that points to it, so it is destroyed after it.
    runtime::Runtime rt;
    Engine e;
    e.engine.workers = &rt;
    e.engine.release_after_idle = std::chrono::hours(1);
    std::shared_ptr<FakeRunner> fake = e.attach_fake();
    // Every call, and the end of the hold below, goes through release_when_idle and schedules the
    // slot's one idle call instead of releasing directly.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(local_embed_batch(e.engine, texts, {}).ok());
    { LocalModelHold run(e.engine); }
    rt.shutdown();  // the hour-long wait ends without the release
    std::lock_guard lock(fake->release_mu);
    EXPECT_EQ(fake->releases, 0);
  }
  runtime::Runtime rt;
  Engine e;
  e.engine.workers = &rt;
  e.engine.release_after_idle = std::chrono::milliseconds(10);
  std::shared_ptr<FakeRunner> fake = e.attach_fake();
  ASSERT_TRUE(local_embed_batch(e.engine, texts, {}).ok());
  // The release comes from the idle call after the embedding has returned, so the test waits for
  // it rather than reading the count at once.
  EXPECT_TRUE(fake->wait_releases(1));
}

TEST(LocalEmbedBatch, HoldOfAFolderWithoutAModelLoadsNothing) {
  Engine e;  // no model files at all
  { LocalModelHold run(e.engine); }
  // The guard stays in `slot` to the end of the test, so the three fields are read under one lock.
  // The end of the hold found no model and had nothing to release.
  auto slot = local_model_slot(e.engine.model_dir)->lock();
  EXPECT_EQ(slot->model, nullptr);
  EXPECT_FALSE(slot->error.has_value());
  EXPECT_EQ(slot->holds, 0u);
}

// The real runner on the stand-in model folders.
class StandInModel : public ::testing::Test {
 protected:
  // Engines made for the same folder share one slot, so a model loaded by one test stays loaded
  // for the later ones, with the session settings of its first load.
  EmbedEngine engine_for(const char* folder) {
    EmbedEngine engine;
    engine.model_dir = kStandIn / folder;
    engine.intra_threads = 2;
    return engine;
  }
};

// Sums in double, so that rounding over the 384 squares stays far below the tolerance of the
// check.
double norm(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

TEST_F(StandInModel, EmbedsNormalisedVectorsInInputOrder) {
  for (const char* folder : {"embedding", "embedding_types"}) {
    SCOPED_TRACE(folder);
    const EmbedEngine engine = engine_for(folder);
    ASSERT_TRUE(init_local_model(engine).ok());
    std::vector<std::string> texts = {
        "passage: The lighthouse keeper of the north harbour.", "passage: x",
        "passage: The lighthouse keeper of the north harbour.",
        "passage: A quarterly report on tidal energy and the turbine station by the river."};
    // Brings the list to 34 texts, more than one batch at the default size, so the results have to
    // be put back in order across batches.
    for (int i = 0; i < 30; ++i) texts.push_back("passage: text " + std::to_string(i));
    Result<Vectors> got = local_embed_batch(engine, texts, {});
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), texts.size());
    for (const std::vector<float>& v : *got) {
      ASSERT_EQ(v.size(), kLocalModelDim);
      EXPECT_NEAR(norm(v), 1.0, 1e-5);
    }
    EXPECT_EQ((*got)[0], (*got)[2]);  // padding beside a longer text changes nothing
    EXPECT_NE((*got)[0], (*got)[1]);
    EXPECT_NE((*got)[0], (*got)[3]);
    // The same text embedded alone gives the same vector as inside the sorted batches.
    Result<Vectors> alone = local_embed_batch(engine, std::span(texts).subspan(3, 1), {});
    ASSERT_TRUE(alone.ok()) << alone.error().message();
    // Alone, the text may be padded differently than in its sorted batch, so the values are
    // compared with a tolerance.
    for (size_t d = 0; d < kLocalModelDim; ++d) EXPECT_NEAR((*alone)[0][d], (*got)[3][d], 1e-5);
  }
}

// The session settings of the start-up engine (spinning while a call runs, the arena while
// the work lasts) compute what the old ones (neither) did: the same floats, batch for batch,
// before and after the memory was given back and taken again.
TEST_F(StandInModel, SessionSettingsDoNotChangeTheVectors) {
  tess::testing::TempDir copies;
  // Two folders of the same files, so that each engine loads its own session.
  for (const char* name : {"old", "new"}) {
    fs::copy(kStandIn / "embedding", copies / name, fs::copy_options::recursive);
  }
  EmbedEngine old_settings = engine_for("embedding");
  old_settings.model_dir = copies / "old";
  old_settings.allow_spinning = false;
  old_settings.cpu_mem_arena = false;
  EmbedEngine start_up = engine_for("embedding");
  start_up.model_dir = copies / "new";
  // The comparison means something only while the defaults differ from the settings switched off
  // above.
  ASSERT_TRUE(start_up.allow_spinning && start_up.cpu_mem_arena);

  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    texts.push_back("passage: the lighthouse keeper of the north harbour " +
                    std::string(static_cast<size_t>(i % 7), 'x') + " " + std::to_string(i));
  }
  Result<Vectors> before = local_embed_batch(old_settings, texts, {});
  ASSERT_TRUE(before.ok()) << before.error().message();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Keeps the working memory through the round and gives it back at its end, so the second round
    // starts after a release.
    LocalModelHold run(start_up);
    Result<Vectors> after = local_embed_batch(start_up, texts, {});
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(*after, *before);
  }
}

TEST_F(StandInModel, ModelGivingNaNFailsInsteadOfGivingUnsearchableVectors) {
  // The model loads without error; the failure comes from the check on the vectors after the run.
  const EmbedEngine engine = engine_for("embedding_nan");
  Result<Vectors> got = local_embed_batch(engine, std::vector<std::string>{"passage: x"}, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "embed_onnx: the model gave a value that is not a finite number");
}

TEST_F(StandInModel, ModelsThatDoNotFitFail) {
  const std::vector<std::string> texts = {"passage: x"};
  // This model loads and runs, and is turned down only when the length of its vectors is compared
  // with kLocalModelDim.
  const EmbedEngine wide = engine_for("embedding_wide");
  Result<Vectors> got = local_embed_batch(wide, texts, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "embed_onnx: unexpected vector count or dimension");

  const EmbedEngine truncated = engine_for("embedding_truncated");
  Result<Vectors> broken = local_embed_batch(truncated, texts, {});
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("embed_onnx_init: model_load: "))
      << broken.error().message();
  // The load failure was recorded in the slot, so this call repeats the same text without building
  // the runner again.
  Status again = init_local_model(truncated);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), broken.error().message());
}

}  // namespace
}  // namespace tess::indexing
