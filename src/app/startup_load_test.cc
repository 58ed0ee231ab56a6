// The start-up load of the vector cache reads the largest knowledge base while the
// interface's commands go on: the load is held after its first rows (a seam of the load,
// not a timer), and listing and global search must answer meanwhile. A search of that
// knowledge base waits for the load alone and then scores the matrix it loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/dispatcher.h"
#include "app/startup/setup_app.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/fake_shell.h"
#include "retrieval/testing/corpus.h"
#include "retrieval/testing/held_load.h"
#include "retrieval/vector_load.h"
#include "store/app_state.h"
#include "store/db/database.h"

namespace tess::app {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kAnswerLimit{30};

// Sends one call through the dispatcher. A synchronous command answers on the calling
// thread, so the call runs on a thread of its own.
std::future<platform::InvokeAnswer> send(platform::Shell& shell, std::string name, Json args) {
  auto promise = std::make_shared<std::promise<platform::InvokeAnswer>>();
  std::future<platform::InvokeAnswer> answer = promise->get_future();
  std::thread([&shell, promise, name = std::move(name), args = std::move(args)]() mutable {
    platform::Invoke invoke{std::move(name), std::move(args),
                            platform::InvokeResponder([promise](platform::InvokeAnswer a) {
                              promise->set_value(std::move(a));
                            })};
    if (!invoke_handler(shell, invoke)) invoke.responder.reject("not handled");
  }).detach();
  return answer;
}

// The answer, or nothing when none came in time.
std::optional<platform::InvokeAnswer> answer_of(std::future<platform::InvokeAnswer>& answer) {
  if (answer.wait_for(kAnswerLimit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

std::optional<platform::InvokeAnswer> call(platform::Shell& shell, std::string name, Json args) {
  std::future<platform::InvokeAnswer> answer = send(shell, std::move(name), std::move(args));
  return answer_of(answer);
}

TEST(StartupVectorLoad, CommandsAnswerWhileTheStartUpLoadOfALargeKnowledgeBaseRuns) {
  tess::testing::TempDir home;
  const fs::path root = home.path() / "Tessaloom";
  fs::create_directories(root);
  {
    Result<sqlite::Connection> conn = store::open_database((root / "tessaloom.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    Status written = retrieval::testing::write_corpus(
        *conn, {.kb_id = "kb_large", .chunks = 20'000, .dim = 64, .keyword_index_ready = true});
    ASSERT_TRUE(written.ok()) << written.error().message();
  }

  retrieval::testing::HeldLoad held;
  std::promise<void> loaded;
  SetupOptions options;
  options.env.home = home.path().string();
  options.vector_cache_warm_delay = std::chrono::milliseconds(0);
  options.services.warm_vector_cache = [&](store::AppState& state) {
    retrieval::warm_vector_cache_with(state, held.hooks());
    loaded.set_value();
  };
  platform::testing::FakeShell shell(home.path() / "resources");
  BackgroundThreads threads;
  // Lets the load go on however the test ends, before the shell joins its tasks.
  struct Release {
    retrieval::testing::HeldLoad& load;
    ~Release() { load.release(); }
  } release{held};
  Status setup = setup_app(shell, options, threads);
  ASSERT_TRUE(setup.ok()) << setup.error().message();
  ASSERT_TRUE(held.wait_held());

  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  ASSERT_NE(state, nullptr);

  // A search needs the vectors being loaded: it waits for the load, and for nothing else.
  const Json search_args = {{"query", "lantern meeting"}, {"kbId", "kb_large"}};
  std::future<platform::InvokeAnswer> search = send(shell, "evidence_search", search_args);
  const retrieval::VectorLoadClaim in_flight =
      retrieval::claim_vector_load(state->vector_cache, "kb_large");
  ASSERT_EQ(in_flight.kind, retrieval::VectorLoadClaim::Kind::kWait);
  ASSERT_TRUE(in_flight.outcome->wait_for_waiters(1, kAnswerLimit))
      << "the search did not wait for the load";

  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {"kb_list", Json::object()},
      {"doc_list", {{"kbId", "kb_large"}, {"includePages", false}}},
      {"global_search", {{"query", "quasar"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<platform::InvokeAnswer> answer = call(shell, c.name, c.args);
    if (!answer) {
      ADD_FAILURE() << "no answer while the load ran";
      continue;
    }
    EXPECT_TRUE(answer->ok) << answer->json;
    EXPECT_NE(answer->json, "[]");
  }
  // The load is still held, so the search cannot have answered.
  EXPECT_EQ(search.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  held.release();
  std::optional<platform::InvokeAnswer> searched = answer_of(search);
  ASSERT_TRUE(searched.has_value()) << "the search did not answer after the load";
  EXPECT_TRUE(searched->ok) << searched->json;
  EXPECT_NE(searched->json, "[]");
  loaded.get_future().wait();
  EXPECT_EQ(state->vector_cache.entry_count(), 1u);
  // It scored the loaded matrix: a search of the cached matrix now gives the same evidence.
  std::optional<platform::InvokeAnswer> again = call(shell, "evidence_search", search_args);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->json, searched->json);
  threads.join_all();
}

}  // namespace
}  // namespace tess::app
