// The start-up load of the vector cache reads the largest knowledge base while the
// interface's commands go on: the load is held after its first rows (a seam of the load,
// not a timer), and listing, global search and evidence search must answer meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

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

// Sends one call through the dispatcher; the answer, or nothing when none came in time. A
// synchronous command answers on the calling thread, so the call runs on a thread of its
// own and the test waits for it only so long.
std::optional<platform::InvokeAnswer> call(platform::Shell& shell, std::string name, Json args) {
  auto promise = std::make_shared<std::promise<platform::InvokeAnswer>>();
  std::future<platform::InvokeAnswer> answer = promise->get_future();
  std::thread([&shell, promise, name = std::move(name), args = std::move(args)]() mutable {
    platform::Invoke invoke{std::move(name), std::move(args),
                            platform::InvokeResponder([promise](platform::InvokeAnswer a) {
                              promise->set_value(std::move(a));
                            })};
    if (!invoke_handler(shell, invoke)) invoke.responder.reject("not handled");
  }).detach();
  if (answer.wait_for(kAnswerLimit) != std::future_status::ready) return std::nullopt;
  return answer.get();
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

  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {"kb_list", Json::object()},
      {"doc_list", {{"kbId", "kb_large"}, {"includePages", false}}},
      {"global_search", {{"query", "quasar"}}},
      // Its vectors are being loaded: it scores them by the direct scan instead of waiting.
      {"evidence_search", {{"query", "lantern meeting"}, {"kbId", "kb_large"}}},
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
  held.release();
  loaded.get_future().wait();
  std::shared_ptr<store::AppState> state = shell.state<store::AppState>();
  EXPECT_EQ(state->vector_cache.entry_count(), 1u);
  threads.join_all();
}

}  // namespace
}  // namespace tess::app
