// The evidence of a fixed generated data set, query by query, compared with the lists the
// engine gave before its scoring and row-reading paths were reworked for speed: a faster
// path must find the same passages with the same scores. The recorded lists are in
// testdata/retrieval/evidence_lists.json; TESS_WRITE_EVIDENCE_LISTS=<file> writes the lists
// this build gives into that file instead of comparing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "records/record_json.h"
#include "retrieval/retrieval_engine.h"
#include "retrieval/testing/corpus.h"
#include "retrieval/testing/retrieval_fixture.h"
#include "store/app_state.h"

namespace tess::retrieval {
namespace {

// Above the 20,000 rows from which the vector scoring runs on several threads.
constexpr size_t kLargeKbChunks = 30'000;
constexpr size_t kScannedKbChunks = 3'000;

struct Query {
  const char* kb;
  const char* text;
  uint64_t top_k;
};

constexpr Query kQueries[] = {
    {"kb_large", "quasar", 6},
    {"kb_large", "lantern", 6},
    {"kb_large", "lantern meeting", 16},
    {"kb_large", "meeting", 6},
    {"kb_large", "Meeting notes 1234", 16},
    {"kb_large", "检索结", 6},
    {"kb_large", "检索结果 技术", 16},
    {"kb_large", "知识库", 6},
    {"kb_large", "模型", 6},
    {"kb_large", "kalomi vovoka", 6},
    {"kb_scanned", "lantern", 6},
    {"kb_scanned", "检索结", 16},
    {"kb_scanned", "模型", 6},
};

class EvidenceRegressionTest : public testing::RetrievalTest {
 protected:
  void SetUp() override {
    auto db = state_->db.lock();
    for (const auto& [kb, chunks, ready] : {std::tuple{"kb_large", kLargeKbChunks, true},
                                            std::tuple{"kb_scanned", kScannedKbChunks, false}}) {
      Status written = testing::write_corpus(
          *db, {.kb_id = kb, .chunks = chunks, .dim = 64, .keyword_index_ready = ready});
      ASSERT_TRUE(written.ok()) << written.error().message();
    }
  }

  Json evidence(const Query& q) {
    // A clock that stands still: the keyword scan never stops at its budget, however slow
    // the machine, so its hits do not depend on the load.
    const RetrievalOptions still{
        .keyword_clock = [] { return std::chrono::steady_clock::time_point(); }};
    Result<RetrievedEvidence> found =
        retrieve_evidence(*state_, q.text, q.text, q.kb, q.top_k, still);
    if (!found.ok()) {
      ADD_FAILURE() << q.text << ": " << found.error().message();
      return Json();
    }
    return Json::parse(evidence_list_to_json(found->evidence));
  }

  static std::string key(const Query& q, std::string_view path) {
    return std::string(q.kb) + "|" + std::to_string(q.top_k) + "|" + q.text + "|" +
           std::string(path);
  }
};

TEST_F(EvidenceRegressionTest, SearchesReturnTheRecordedEvidence) {
  Json lists = Json::object();
  // First from the cached matrices (the first query of each knowledge base loads them) ...
  for (const Query& q : kQueries) lists[key(q, "cached")] = evidence(q);
  // ... then by the direct scan, which a mark without a load to wait for sends them to.
  invalidate_vector_cache(state_->vector_cache);
  for (const char* kb : {"kb_large", "kb_scanned"}) {
    ASSERT_TRUE(begin_vector_load(state_->vector_cache, kb));
  }
  for (const Query& q : kQueries) lists[key(q, "scanned")] = evidence(q);

  if (const char* out = std::getenv("TESS_WRITE_EVIDENCE_LISTS")) {
    tess::testing::write_file(out, lists.dump(1) + "\n");
    GTEST_SKIP() << "wrote " << out;
  }
  const Json recorded = Json::parse(
      tess::testing::read_file(std::string(TESS_TESTDATA_DIR) + "/retrieval/evidence_lists.json"));
  ASSERT_EQ(recorded.size(), lists.size());
  for (const auto& [name, list] : recorded.items()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(lists.contains(name));
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(lists[name], list);
  }
}

}  // namespace
}  // namespace tess::retrieval
