/*
 * Runs retrieval from a query to its evidence against a real database, and checks both what is
 * found and what happens when a step fails. EvidenceSearchTest stores documents through the
 * document store with hashed vectors, then searches them through the engine and the command.
 * VectorGuardTest puts a fake local model behind the embedding engine, so a test decides the
 * query's vector and can count the embedding requests. In both fixtures the recorded signature,
 * the stored space fingerprint and the vector width must agree, or the search falls back to
 * keywords alone.
 */
#include "retrieval/retrieval_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "indexing/embed_config.h"
#include "indexing/embed_engine.h"
#include "indexing/hash_embedder.h"
#include "parsing/core/doc_kinds.h"
#include "retrieval/evidence_commands.h"
#include "retrieval/testing/allocation_failure.h"
#include "retrieval/testing/retrieval_fixture.h"
#include "retrieval/vector_load.h"
#include "store/app_state.h"
#include "store/docs/doc_write.h"
#include "text/chunk.h"

namespace tess::retrieval {
namespace {

using std::chrono::milliseconds;

// The cap is reached at top_k 16, since 4 * 16 = 64, while 15 still gives 60. A top_k of 0 gets
// the same pool as 1, so the pool is never empty, and UINT64_MAX covers the far end of the range.
TEST(CandidatePool, FourPerRequestedPassageUpTo64) {
  struct Case {
    uint64_t top_k;
    uint64_t want;
  };
  for (const Case& c : {Case{0, 4}, Case{1, 4}, Case{6, 24}, Case{15, 60}, Case{16, 64},
                        Case{100, 64}, Case{UINT64_MAX, 64}}) {
    SCOPED_TRACE(c.top_k);
    EXPECT_EQ(candidate_pool(c.top_k), c.want);
  }
}

// End to end through the real schema: documents chunked and written by the document store,
// vectors from the hashing embedder, the engine and the command on top.
class EvidenceSearchTest : public testing::RetrievalTest {
 protected:
  // The signature names the same provider and width as the two settings before it. write_doc
  // repeats both, 64 as the vector width and "hash:64" as the fingerprint, so a change here has to
  // be made there as well.
  void SetUp() override {
    RetrievalTest::SetUp();
    set_setting("embed_provider", "hash");
    set_setting("embed_dim", "64");
    set_setting("embed_signature", "hash:64");
    add_kb("kb_a");
    add_kb("kb_b");
  }

  // Stores one document the way an upload would, without parsing a file: the file on disk only
  // holds "x", and the searchable text comes from `pages`, numbered from 1. A failed assertion in
  // here ends this helper but not the test that called it.
  void write_doc(const std::string& kb, const std::string& name,
                 const std::vector<std::string>& pages) {
    const std::filesystem::path path = dir() / "files" / name;
    tess::testing::write_file(path, "x");
    std::vector<parsing::PageText> page_texts;
    for (size_t i = 0; i < pages.size(); ++i) page_texts.push_back({uint32_t(i + 1), pages[i]});
    const std::vector<text::TextChunk> chunks =
        text::chunk_text(page_texts, text::kChunkSize, text::kChunkOverlap);
    // One vector per chunk, in chunk order, so that the two lists handed to the store line up.
    std::vector<std::vector<float>> vectors;
    for (const text::TextChunk& c : chunks)
      vectors.push_back(indexing::hash_embed_text(c.text, 64));
    Result<size_t> written =
        store::write_parsed_document(*state_, kb, path, page_texts, chunks, vectors,
                                     indexing::space_fingerprint("hash:64"), "upload");
    ASSERT_TRUE(written.ok()) << written.error().message();
  }
};

TEST_F(EvidenceSearchTest, FindsThePassagesThatAnswerTheQuery) {
  write_doc("kb_a", "cache.md",
            {"The vector cache keeps one matrix per knowledge base in memory.",
             "Eviction drops the least recently used matrix when the budget is exceeded."});
  write_doc("kb_a", "keywords.md", {"Keyword search scans chunk texts for the query terms."});
  write_doc("kb_b", "other.md", {"The vector cache of another knowledge base."});

  Result<RetrievedEvidence> found =
      retrieve_evidence(*state_, "vector cache matrix", "vector cache matrix", "kb_a", 6);
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_FALSE(found->evidence.empty());
  const Evidence& best = found->evidence.front();
  EXPECT_EQ(best.doc_name, "cache.md");
  EXPECT_EQ(best.kb_id, "kb_a");
  EXPECT_EQ(best.page, 1u);
  EXPECT_EQ(best.snippet, "The vector cache keeps one matrix per knowledge base in memory.");
  for (const Evidence& e : found->evidence) {
    EXPECT_EQ(e.kb_id, "kb_a");
    EXPECT_GE(e.score, 0.0);
    EXPECT_LE(e.score, 0.99);  // fused scores run above 1; evidence never does
  }
  EXPECT_EQ(found->stats.mode, "hybrid");
  EXPECT_TRUE(found->stats.top_cosine.has_value());
  // The top scores are taken over every hit of the search, not just the selected evidence, so this
  // holds whichever passages were admitted.
  EXPECT_EQ(found->stats.top_keyword, 1.0);
  EXPECT_GT(found->stats.candidates, 0u);
  EXPECT_FALSE(found->keyword_partial);

  // The command answers the same list with the default top_k of 6.
  Result<std::vector<Evidence>> command =
      evidence_search(*state_, "vector cache matrix", "kb_a", std::nullopt);
  ASSERT_TRUE(command.ok());
  // The sizes have to match before the loop indexes both lists by the same `i`.
  ASSERT_EQ(command->size(), found->evidence.size());
  for (size_t i = 0; i < command->size(); ++i) {
    EXPECT_EQ((*command)[i].chunk_id, found->evidence[i].chunk_id);
  }
  // The search loaded the matrix into the cache and wrote nothing else.
  EXPECT_EQ(state_->vector_cache.entry_count(), 1u);
}

// Runs the same query with and without a trace and compares the chunk ids in order, so a trace
// that influenced the ranking or the selection would show up as a difference.
TEST_F(EvidenceSearchTest, ATraceShowsEachStepAndChangesNothing) {
  write_doc("kb_a", "cache.md",
            {"The vector cache keeps one matrix per knowledge base in memory.",
             "Eviction drops the least recently used matrix when the budget is exceeded."});
  write_doc("kb_a", "keywords.md", {"Keyword search scans chunk texts for the query terms."});
  const std::string query = "vector cache matrix";
  Result<RetrievedEvidence> plain = retrieve_evidence(*state_, query, query, "kb_a", 6);
  RetrievalTrace trace;
  RetrievalOptions options;
  options.trace = &trace;
  Result<RetrievedEvidence> traced = retrieve_evidence(*state_, query, query, "kb_a", 6, options);
  ASSERT_TRUE(plain.ok() && traced.ok());
  std::vector<std::string> evidence;
  for (const Evidence& e : traced->evidence) evidence.push_back(e.chunk_id);
  std::vector<std::string> untraced;
  for (const Evidence& e : plain->evidence) untraced.push_back(e.chunk_id);
  EXPECT_EQ(evidence, untraced);

  EXPECT_FALSE(trace.vector_map.empty());
  EXPECT_EQ(trace.keyword_map.size(), trace.keyword_order.size());
  EXPECT_EQ(trace.ranked.size(), traced->stats.candidates);
  // The admitted candidates are the evidence, in its order.
  std::vector<std::string> admitted;
  // Only admitted chunks are kept, in the order the fates were recorded. The comparison below
  // therefore also fails when the selection records its admissions in another order than it
  // returns them.
  for (const auto& [chunk, fate] : trace.selection.fates) {
    if (fate == SelectionFate::kAdmitted) admitted.push_back(chunk);
  }
  EXPECT_EQ(admitted, evidence);
}

// The readiness setting is kept per knowledge base, with the id as part of the key. It is written
// after the document, so the search runs over chunks that were already stored when the index was
// declared ready.
TEST_F(EvidenceSearchTest, UsesTheFullTextIndexOnceReady) {
  write_doc("kb_a", "cache.md", {"The vector cache keeps one matrix per knowledge base."});
  set_setting("fts_kb:kb_a", "ready");
  Result<std::vector<Evidence>> found = evidence_search(*state_, "matrix", "kb_a", 3);
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().doc_name, "cache.md");
}

TEST_F(EvidenceSearchTest, AnUnknownKnowledgeBaseGivesNoEvidence) {
  write_doc("kb_a", "cache.md", {"The vector cache keeps matrices."});
  Result<RetrievedEvidence> found =
      retrieve_evidence(*state_, "vector cache", "vector cache", "kb_missing", 6);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_TRUE(found->evidence.empty());
  EXPECT_EQ(found->stats.mode, "keyword");  // no vectors there: the vector path is off
}

// The search waits for the load another task has under way; when that load ends without a
// matrix (it failed, or was given up), the search scans the stored vectors directly.
TEST_F(EvidenceSearchTest, ScansTheStoredVectorsWhenTheLoadItWaitedForGivesNothing) {
  write_doc("kb_a", "cache.md", {"The vector cache keeps one matrix per knowledge base."});
  VectorCache& cache = state_->vector_cache;
  // The destructor of a future from std::async blocks until its task ends. If an assertion
  // returned early while the mark still lived, the search would go on waiting for a load that
  // nobody finishes.
  std::future<Result<RetrievedEvidence>> found;
  // Declared after the future, so it goes first whatever happens: its end wakes the search.
  std::optional<VectorLoadMark> load = VectorLoadMark::begin(cache, "kb_a");
  ASSERT_TRUE(load.has_value());
  found = std::async(std::launch::async, [&] {
    return retrieve_evidence(*state_, "vector cache", "vector cache", "kb_a", 6);
  });
  // The mark above holds the load, so this claim is told to wait and gives access to the outcome
  // on which the search waits too. Ending the load before the search has got there would let the
  // search load the matrix itself, and the test would no longer cover the fallback.
  const VectorLoadClaim in_flight = claim_vector_load(cache, "kb_a");
  ASSERT_EQ(in_flight.kind, VectorLoadClaim::Kind::kWait);
  ASSERT_TRUE(in_flight.outcome->wait_for_waiters(1, std::chrono::seconds(30)))
      << "the search did not wait for the load";
  load.reset();  // ends without a matrix
  // This has to come after the reset, because the search cannot finish while the load is still
  // under way.
  Result<RetrievedEvidence> r = found.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->stats.mode, "hybrid");
  EXPECT_TRUE(r->stats.top_cosine.has_value());
  EXPECT_EQ(cache.entry_count(), 0u);  // the waiting search loaded nothing itself
}

// Wherever an allocation fails inside a search, that search alone fails: the next one finds
// the same evidence, loads the matrix into the cache again, and no lock is left marked.
TEST_F(EvidenceSearchTest, ASearchThatRunsOutOfMemoryLeavesTheNextOneWhole) {
  write_doc("kb_a", "cache.md",
            {"The vector cache keeps one matrix per knowledge base in memory.",
             "Eviction drops the least recently used matrix when the budget is exceeded."});
  write_doc("kb_a", "keywords.md", {"Keyword search scans chunk texts for the query terms."});
  const auto search = [&] {
    return retrieve_evidence(*state_, "vector cache matrix", "vector cache matrix", "kb_a", 6);
  };
  // Ids are paired with their scores, so a later search has to repeat the order and the exact
  // scores, not just find the same passages.
  const auto ids = [](const RetrievedEvidence& r) {
    std::vector<std::pair<std::string, double>> out;
    for (const Evidence& e : r.evidence) out.emplace_back(e.chunk_id, e.score);
    return out;
  };
  Result<RetrievedEvidence> before = search();
  ASSERT_TRUE(before.ok()) << before.error().message();
  ASSERT_FALSE(before->evidence.empty());

  size_t skip = 0;
  // Each round lets one more allocation succeed before the failure: round 0 fails the first, round
  // 1 the second, and so on. The sweep ends with the first round in which nothing failed, and that
  // round still goes through all the checks.
  for (;; ++skip) {
    SCOPED_TRACE(skip);
    invalidate_vector_cache(state_->vector_cache);  // each failing search loads the matrix
    testing::fail_allocation_after(skip);
    try {
      (void)search();  // fails or succeeds; either is its own answer
    } catch (const std::bad_alloc&) {
    }
    // Read before the next search starts, so that it tells about the search that was meant to
    // fail.
    const bool failed = testing::allocation_failed();
    Result<RetrievedEvidence> after = search();
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(ids(*after), ids(*before));
    EXPECT_EQ(state_->vector_cache.entry_count(), 1u);
    if (!failed) break;  // the search made fewer allocations than `skip`
  }
  // Guards against a sweep that proves nothing: if the failure never took effect, the loop would
  // stop at skip 0 with every other check passing.
  EXPECT_GT(skip, 50u);  // the sweep went through the whole search
  EXPECT_FALSE(state_->db.is_poisoned());
}

TEST_F(EvidenceSearchTest, ReportsAPartialKeywordScan) {
  add_doc("doc_many", "kb_a");
  {
    // The guard lives only in this block and is released before the search, which needs the
    // database itself. One transaction around the 5000 inserts spares a commit for each row.
    auto db = state_->db.lock();
    ASSERT_TRUE(db->exec("BEGIN").ok());
    auto stmt = db->prepare(
        "INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) "
        "VALUES(?1, 'doc_many', 'kb_a', 1, ?2, 'alpha text', 1, 't')");
    for (int64_t i = 0; i < 5000; ++i) {
      ASSERT_TRUE(stmt->reset().ok() && stmt->bind_all("m" + std::to_string(i), i * 3).ok() &&
                  stmt->run().ok());
    }
    ASSERT_TRUE(db->exec("COMMIT").ok());
  }
  RetrievalOptions options;
  // Each reading of this clock moves it on by half a second, so the keyword scan runs out of time
  // after a few readings, however fast the machine is. The time is held by a shared_ptr so that
  // copies of the callback advance the same clock.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  options.keyword_clock = [now] { return *now += milliseconds(500); };
  ::testing::internal::CaptureStderr();
  Result<RetrievedEvidence> found =
      retrieve_evidence(*state_, "alpha", "alpha", "kb_a", 6, options);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_TRUE(found->keyword_partial);
  EXPECT_FALSE(found->evidence.empty());
  // No vectors were stored for these chunks, so the keyword scan is the sole source of evidence,
  // and the hits it made before stopping are kept.
  EXPECT_EQ(found->stats.mode, "keyword");
}

TEST_F(EvidenceSearchTest, DatabaseErrorsFailTheRetrievalUnchanged) {
  write_doc("kb_a", "cache.md", {"The vector cache keeps matrices."});
  // With the table renamed, SQLite rejects the statements that read chunks. Its own wording has to
  // reach the caller, rather than an empty result that looks like a search without hits.
  exec("ALTER TABLE chunks RENAME TO chunks_elsewhere");
  Result<std::vector<Evidence>> found = evidence_search(*state_, "keeps", "kb_a", 6);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().message().find("no such table"), std::string::npos)
      << found.error().message();
}

TEST_F(EvidenceSearchTest, AMarkedDatabaseLockFailsTheConfiguration) {
  // The guard is a temporary and is released at the end of this statement, so the search does get
  // to the lock and fails because of the mark, not by waiting.
  state_->db.lock().mark_failed();
  Result<std::vector<Evidence>> found = evidence_search(*state_, "vector", "kb_a", 6);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "poisoned lock: another task failed inside");
}

// A document that is being indexed can still be searched here, while a failed one cannot. A chunk
// with a negative page is left out even though its document is fine, and an unknown id is skipped
// without an error.
TEST_F(EvidenceSearchTest, FetchesOnlyRowsOfSearchableDocuments) {
  add_doc("doc_ok", "kb_a", "indexed", 0);
  add_doc("doc_failed", "kb_a", "failed", 0);
  add_doc("doc_rebuilding", "kb_a", "indexing", 1);
  add_chunk("ok", "doc_ok", "kb_a", 0, "a");
  add_chunk("failed", "doc_failed", "kb_a", 0, "b");
  add_chunk("rebuilding", "doc_rebuilding", "kb_a", 0, "c");
  add_chunk("negative_page", "doc_ok", "kb_a", 1, "d", -1);
  EXPECT_TRUE(fetch_hit_chunks(*state_, {}).value().empty());
  const std::vector<std::string> ids = {"ok", "failed", "rebuilding", "negative_page", "nope"};
  Result<std::vector<HitChunk>> rows = fetch_hit_chunks(*state_, ids);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::vector<std::string> got;
  for (const HitChunk& r : *rows) got.push_back(r.chunk_id);
  // Sorted so that the test does not depend on the order in which the rows come back.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"ok", "rebuilding"}));
}

// A local model that answers one fixed vector per text and remembers what it was asked.
class FakeLocalModel : public indexing::LocalEmbedder {
 public:
  // The texts are recorded before the failure is decided, so asked() counts failed requests too.
  // The lock covers the list in case the engine calls from another thread than the one on which
  // the test reads it.
  Result<indexing::Vectors> embed(std::span<const std::string> texts,
                                  const indexing::EmbedProgress&) override {
    std::lock_guard lock(mu);
    for (const std::string& t : texts) asked.push_back(t);
    if (fail) return Error::coded("embed_onnx_run", "the model failed");
    return indexing::Vectors(texts.size(), answer);
  }
  std::mutex mu;
  std::vector<std::string> asked;
  std::vector<float> answer = std::vector<float>(384, 0.0f);
  bool fail = false;
};

// A vector along axis `i`, which must be below 384. Two different axes give a cosine of 0 and the
// same axis gives 1, so tests can choose exact similarities.
std::vector<float> unit(size_t i, float value = 1.0f) {
  std::vector<float> v(384, 0.0f);
  v[i] = value;
  return v;
}

class VectorGuardTest : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    model_ = std::make_shared<FakeLocalModel>();
    model_->answer = unit(0);
    // The state is opened here with an engine around the fake, so the model must exist first, and
    // the settings can only be written afterwards.
    open_state(indexing::new_embed_engine(dir() / "model", 1, model_));
    set_setting("embed_provider", "local-onnx");
    set_setting("embed_signature", std::string(indexing::kLocalSignature));
    add_kb("kb_a");
    add_doc("doc", "kb_a");
    add_chunk("near", "doc", "kb_a", 0, "alpha passage near the query");
    add_chunk("far", "doc", "kb_a", 5, "alpha passage far from the query");
  }
  // "near" points the same way as the model's default answer and "far" is orthogonal to it, giving
  // cosines of 1 and 0. Only the space of "far" varies, so a test can plant a single misfit beside
  // a good vector.
  void add_vectors(uint64_t space_of_far) {
    add_vector("near", "kb_a", unit(0), space_);
    add_vector("far", "kb_a", unit(1), space_of_far);
  }
  RetrievedEvidence retrieve(const std::string& query) {
    // EXPECT is used because ASSERT cannot return from a function with a result. A failed search
    // is reported and then yields empty evidence, so callers that index into it check for that
    // first.
    Result<RetrievedEvidence> r = retrieve_evidence(*state_, query, query, "kb_a", 6);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : RetrievedEvidence{};
  }
  size_t asked() {
    std::lock_guard lock(model_->mu);
    return model_->asked.size();
  }

  std::shared_ptr<FakeLocalModel> model_;
  const uint64_t space_ = indexing::space_fingerprint(indexing::kLocalSignature);
};

TEST_F(VectorGuardTest, EmbedsTheQueryOnlyWhenTheStoredVectorsFitTheSpace) {
  add_vectors(space_);
  const RetrievedEvidence ok = retrieve("alpha");
  EXPECT_EQ(ok.stats.mode, "hybrid");
  ASSERT_EQ(asked(), 1u);
  // The model receives the query with the prefix "query: " in front of it, not the bare text.
  EXPECT_EQ(model_->asked[0], "query: alpha");
  ASSERT_FALSE(ok.evidence.empty());
  EXPECT_EQ(ok.evidence[0].chunk_id, "near");
}

TEST_F(VectorGuardTest, SearchesByKeywordAloneWhenTheSpaceDoesNotFit) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // In the cases with a foreign or missing space or another width, "near" still fits. A single
  // vector that does not fit is thus enough to turn the vector path off for the whole knowledge
  // base.
  const std::vector<Case> cases = {
      {"no vectors", [] {}},
      {"no recorded signature",
       [this] {
         add_vectors(space_);
         exec("DELETE FROM settings WHERE key='embed_signature'");
       }},
      {"an empty recorded signature",
       [this] {
         add_vectors(space_);
         set_setting("embed_signature", "");
       }},
      {"another recorded signature",
       [this] {
         add_vectors(space_);
         set_setting("embed_signature", "hash:384");
       }},
      {"one vector without a recorded space", [this] { add_vectors(0); }},
      {"one vector of a foreign space", [this] { add_vectors(12345); }},
      {"one vector of another width",
       [this] {
         add_vector("near", "kb_a", unit(0), space_);
         // The fingerprint is the right one here, so only the width of 768 against 384 can give
         // the mismatch away.
         add_vector("far", "kb_a", std::vector<float>(768, 1.0f), space_);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round starts from no vectors, the right signature and an empty cache. Otherwise a
    // matrix loaded in an earlier round, or the signature it left behind, could decide the next
    // one.
    exec("DELETE FROM vectors");
    set_setting("embed_signature", std::string(indexing::kLocalSignature));
    invalidate_vector_cache(state_->vector_cache);
    const size_t before = asked();
    c.arrange();
    const RetrievedEvidence r = retrieve("alpha passage");
    EXPECT_EQ(asked(), before);  // no embedding request
    EXPECT_EQ(r.stats.mode, "keyword");
    EXPECT_FALSE(r.stats.top_cosine.has_value());
    EXPECT_FALSE(r.evidence.empty());
  }
}

TEST_F(VectorGuardTest, AFailingEmbeddingLeavesTheKeywordHits) {
  add_vectors(space_);
  model_->fail = true;
  const RetrievedEvidence r = retrieve("alpha passage");
  // The request did reach the model, so the keyword mode comes from the failed answer and not from
  // the check of the stored vectors. Both passages contain both query words, hence two hits.
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(r.stats.mode, "keyword");
  EXPECT_EQ(r.evidence.size(), 2u);
}

TEST_F(VectorGuardTest, QueriesWithoutTermsStillUseTheVectors) {
  add_vectors(space_);
  const RetrievedEvidence r = retrieve("?!");
  EXPECT_EQ(r.stats.mode, "hybrid");
  EXPECT_FALSE(r.stats.top_keyword.has_value());
  // "far" has cosine 0 and no keyword score to lift it, so only "near" remains.
  ASSERT_EQ(r.evidence.size(), 1u);
  EXPECT_EQ(r.evidence[0].chunk_id, "near");
}

// No vectors are added, and "?!" holds no search term, so neither path has anything to work with.
// That is a successful, empty result, and the model is not asked.
TEST_F(VectorGuardTest, NoTermAndNoVectorPathGivesAnEmptyKeywordResult) {
  const RetrievedEvidence r = retrieve("?!");
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_EQ(r.stats, (RetrievalStats{std::nullopt, std::nullopt, "keyword", 0, 0, 0}));
  EXPECT_EQ(asked(), 0u);
}

TEST_F(VectorGuardTest, VectorHitsThatFusionDropsLeaveNoEvidence) {
  add_vectors(space_);
  // Cosine 0.1 with "near": above the vector threshold, below the fusion floor of 0.12.
  model_->answer = unit(0, 0.1f);
  // Fills the vector up to length 1, as 0.01 + 0.99 = 1, so the cosine with "near" is exactly its
  // first component. Axis 2 is used by neither stored vector and adds nothing to either cosine.
  model_->answer[2] = std::sqrt(1 - 0.01f);
  const RetrievedEvidence r = retrieve("?!");
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_EQ(r.stats.mode, "hybrid");
  ASSERT_TRUE(r.stats.top_cosine.has_value());
  EXPECT_NEAR(*r.stats.top_cosine, 0.1, 1e-6);
  // The best cosine comes from all vector hits but the count from the ranked list, so a hit
  // dropped by the fusion shows in the first and not in the second.
  EXPECT_EQ(r.stats.candidates, 0u);
}

}  // namespace
}  // namespace tess::retrieval
