/*
 * Drives commands through `dispatch` and checks how each call is answered, first with the real
 * command table and then with a small table of test bodies. The helper `call` builds an `Invoke`
 * whose responder records into an `Answers` object, dispatches it and returns an `Outcome`; the
 * test then waits on that object and compares the JSON text. Answers may arrive on another thread,
 * so they are recorded under a mutex and awaited with a time limit. `DispatcherTest` supplies a
 * shell with managed state, while the other tests build their own shells to cover missing state, a
 * small runtime and a stopped one.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/command_table.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/fake_shell.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "store/testing/test_state.h"
#include "wrap/http/testing/loopback_server.h"

namespace tess::app {
namespace {

using platform::Invoke;
using platform::InvokeAnswer;
using platform::InvokeResponder;
using Bytes = std::vector<uint8_t>;
using store::testing::TestState;
using tess::testing::ScopedEnv;

// Collects the answers of one call; a test can wait for them without sleeping.
class Answers {
 public:
  // The callback holds a plain `this`, not a shared pointer, so this object has to outlive every
  // responder it hands out. Every answer is kept, not just the first, which is how `count` can
  // reveal a call that was answered twice.
  InvokeResponder responder() {
    return InvokeResponder([this](InvokeAnswer answer) {
      {
        // For an asynchronous command the callback runs on a runtime thread while the test thread
        // may be reading `answers_`, so the vector is touched only under `mu_`.
        std::lock_guard lock(mu_);
        answers_.push_back(std::move(answer));
      }
      cv_.notify_all();
    });
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return answers_.size();
  }
  InvokeAnswer wait_first() {
    std::unique_lock lock(mu_);
    // The predicate is checked before the first wait, so an answer that came earlier, as with a
    // synchronous command, returns at once. It also absorbs spurious wake-ups. The 20 seconds are
    // only an upper limit that turns a lost answer into a failure instead of a hang.
    const bool arrived =
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !answers_.empty(); });
    if (!arrived) {
      // `ADD_FAILURE` records the failure and goes on, since the fatal `ASSERT_` macros cannot be
      // used in a function that returns a value. The caller then gets a default answer and its own
      // checks still run.
      ADD_FAILURE() << "no answer";
      return {};
    }
    // Returns a copy made under the lock, so the caller's answer does not depend on the vector,
    // which may still grow.
    return answers_.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<InvokeAnswer> answers_;
};

// The answers sit behind a shared pointer because `Answers` holds a mutex and cannot be moved,
// while an `Outcome` is returned by value and stored in vectors. The object keeps its address
// through all of that, which the responder's `this` needs.
struct Outcome {
  bool handled = false;
  bool answered_at_return = false;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

// Does the shell's part for one call: it lets the dispatcher try the name and rejects the call
// itself if the name is not taken. Either way the call ends with an answer, so `wait_first` can be
// used on handled and unhandled calls alike.
Outcome call(std::span<const CommandEntry> table, platform::Shell& shell, std::string name,
             platform::InvokePayload payload) {
  Outcome out;
  // A named variable rather than a temporary, because `dispatch` takes the call by reference and
  // moves from it only when it finds the name. After a refusal the same object is still whole and
  // is inspected below.
  Invoke invoke{std::move(name), std::move(payload), out.answers->responder()};
  out.handled = dispatch(table, shell, invoke);
  // Sampled directly after `dispatch` returns. True is required of a synchronous command; for an
  // asynchronous one the value depends on how fast its task runs, unless something holds the body
  // back.
  out.answered_at_return = out.answers->count() > 0;
  if (!out.handled) {
    // What the shell does with a call the dispatcher left alone.
    EXPECT_FALSE(invoke.responder.answered());
    // `invoke.name` can still be read here only because a refused call is left untouched; for a
    // handled call it would have been moved from.
    invoke.responder.reject(platform::command_not_found(invoke.name));
  }
  return out;
}

// An error reaches the page as a JSON string, so the expected text needs quotes and escapes:
// `gateway_not_configured` is compared as the same word inside double quotes.
std::string error_json(const std::string& text) { return json_text(Json(text)); }

// Gives each test a fresh state, configuration folder and shell. Tests that need a shell without
// state, or with another runtime, do not use this fixture.
class DispatcherTest : public ::testing::Test {
 protected:
  // The constructor body runs after all members are built, so the shell below already exists and
  // has its state before a test makes its first call.
  DispatcherTest() { shell.manage(fixture.shared_state()); }

  Outcome run(std::string name, platform::InvokePayload payload = Json::object()) {
    return call(command_table(), shell, std::move(name), std::move(payload));
  }

  // The order of the members matters. They are built from top to bottom, so `config_home` exists
  // when `xdg` takes its path, and destroyed in reverse, so the shell goes first, then the
  // environment override, then the folder it points to and the state last.
  TestState fixture;
  tess::testing::TempDir config_home;
  // autostart_set writes below XDG_CONFIG_HOME, never into the real user's folder.
  ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.path().string()};
  platform::testing::FakeShell shell;
};

// Every registered command, driven through the dispatcher: each answers exactly once,
// synchronously, with the expected JSON or error text.
TEST_F(DispatcherTest, EveryRegisteredCommandAnswersOnce) {
  const std::string root = fixture.root().string();
  const std::string missing = (fixture.dir() / "missing.txt").string();
  const std::string saved = (fixture.dir() / "out" / "saved.txt").string();
  // The answer of an indexing run that found nothing to do, expected for an import with no paths
  // and for a reindex of a knowledge base that does not exist.
  const std::string kEmptyRun =
      R"({"indexed":0,"failed":0,"skipped":0,"chunks":0,"queued":0,"errors":[]})";
  const std::string kNoGateway =
      error_json("gateway_not_configured: Set the server URL in Settings first");
  // A chat model with no endpoint and no key: nothing is ever sent.
  const Json model = {{"provider", "openai"}, {"apiKey", ""}, {"endpoint", ""}, {"model", "m"},
                      {"temperature", 0.2},   {"topP", 1},    {"maxTokens", 0}, {"timeout", 0}};
  // Expected from `index_status`, `index_pause`, `index_resume` and `index_cancel` alike, since no
  // indexing is running to be paused or cancelled. It contains a rate limit of 0, so those cases
  // stand before the one for `index_set_rate_limit`.
  const std::string kIdle =
      R"({"state":"idle","running":false,"paused":false,"cancelling":false,"rateLimitMs":0,)"
      R"("indexingDocs":0})";
  struct Case {
    const char* name;
    // Written as `{}` for commands without arguments, which makes a null `Json`; the loop below
    // replaces that with an empty object before the call.
    Json args;
    bool ok;
    std::string want;  // the answer's JSON text; empty: only the outcome is checked
    // Cases that leave this out expect a synchronous command. The value is also compared with the
    // mode in the command table, so a command moved to another mode needs its case changed too.
    Mode mode = Mode::kSync;
  };
  // The cases run in this order on one shared state, and some depend on earlier ones.
  // `autostart_get` answers false, then true after the first `autostart_set`; `secret_get` answers
  // null, then the stored value, then null again after the delete; `save_file` writes the two
  // bytes of "hi", which is why `files_sizes` later answers `[2,0]`, with 0 for the missing file.
  // Moving or inserting a case can change what the later ones should expect.
  const std::vector<Case> cases = {
      {"autostart_get", {}, true, "false"},
      {"autostart_set", {{"enabled", true}}, true, "null"},
      {"autostart_get", {}, true, "true"},
      {"autostart_set", {{"enabled", false}}, true, "null"},
      {"data_dir_default", {}, true, ""},
      {"export_available_dir", {}, true, json_text(Json(root))},
      {"open_in_explorer", {{"path", missing}}, false, error_json("path_not_found: " + missing)},
      {"open_external_url",
       {{"url", "ftp://example.test"}},
       false,
       error_json("invalid_url: Only http/https links are supported")},
      {"proxy_status",
       {{"userProxy", "http://proxy.test:3128"}},
       true,
       R"({"enabled":true,"envVar":null,"source":"user","url":"http://proxy.test:3128"})"},
      {"settings_set", {{"key", "theme"}, {"value", "dark"}}, true, "null"},
      {"settings_get_all", {}, true, R"({"theme":"dark"})"},
      {"load_preferences", {}, true, "null"},
      {"save_preferences", {{"preferences", {{"b", 1}, {"a", nullptr}}}}, true, "null"},
      {"load_preferences", {}, true, R"({"a":null,"b":1})"},
      {"secret_get", {{"name", "chat_api_key"}}, true, "null"},
      {"secret_set", {{"name", "chat_api_key"}, {"value", "sk-1"}}, true, "null"},
      {"secret_get", {{"name", "chat_api_key"}}, true, R"("sk-1")"},
      {"secret_delete", {{"name", "chat_api_key"}}, true, "null"},
      {"secret_get", {{"name", "chat_api_key"}}, true, "null"},
      {"app_info", {}, true, ""},
      {"metrics",
       {},
       true,
       R"({"chunkCount":0,"docBytes":0,"docCount":0,"failedDocs":0,"indexingDocs":0,)"
       R"("sizeText":"0 B","vectorBytes":0})"},
      {"save_file", {{"path", saved}, {"content", "hi"}}, true, "null"},
      {"file_read_text", {{"path", saved}}, true, R"("hi")"},
      {"files_sizes", {{"paths", Json::array({saved, missing})}}, true, "[2,0]"},
      {"kb_list", {}, true, "[]"},
      {"kb_create", {{"name", "Notes"}}, true, ""},
      // An id that names no knowledge base changes nothing and is no error.
      {"kb_rename", {{"id", "kb_missing"}, {"name", "x"}}, true, "null"},
      {"kb_set_ignore_rules", {{"id", "kb_missing"}, {"rules", "*.tmp"}}, true, "null"},
      {"kb_delete", {{"id", "kb_missing"}, {"deleteFiles", false}}, true, "null"},
      {"kb_scan_preview", {{"id", "kb_missing"}, {"path", root}}, true, "", Mode::kAsync},
      {"doc_list", {{"includePages", false}}, true, "[]"},
      {"doc_pages", {{"docId", "doc_missing"}}, true, "[]"},
      {"chunk_stats", {{"kbId", "kb_missing"}}, true, R"({"total":0,"byDoc":{}})"},
      {"chunk_list", {{"limit", 5}}, true, "[]"},
      {"global_search", {{"query", "notes"}}, true, R"({"chunks":[],"docs":[],"sessions":[]})"},
      {"embed_status", {}, true, ""},
      {"probe_embed",
       {{"provider", "hash"}, {"url", ""}, {"model", "m"}, {"dim", 128}},
       true,
       R"({"dim":128,"model":"m","ok":true,"provider":"hash"})",
       Mode::kNetwork},
      {"probe_embed",
       {{"provider", "hash"}, {"url", ""}, {"model", "m"}, {"dim", 9000}},
       false,
       "",
       Mode::kNetwork},
      {"kb_mount",
       {{"id", "kb_missing"}, {"path", root}, {"watch", false}},
       false,
       error_json("kb_not_found: Knowledge base not found"),
       Mode::kAsync},
      {"kb_set_watch",
       {{"id", "kb_missing"}, {"watch", true}},
       false,
       error_json("Query returned no rows")},
      {"doc_delete", {{"docIds", Json::array({"doc_missing"})}}, true, "null"},
      {"doc_stop_index", {{"docIds", Json::array({"doc_missing"})}}, true, "null"},
      {"doc_cancel_index", {{"docIds", Json::array({"doc_missing"})}}, true, "0"},
      {"kb_clear_docs", {{"kbId", "kb_missing"}}, true, "null"},
      {"doc_clear_failed", {{"kbId", "kb_missing"}}, true, "0"},
      {"doc_import",
       {{"kbId", "kb_missing"}, {"paths", Json::array()}},
       true,
       kEmptyRun,
       Mode::kAsync},
      {"doc_retry",
       {{"kbId", "kb_missing"}, {"docIds", Json::array({"doc_missing"})}},
       false,
       error_json("doc_not_found: select a failed document to retry"),
       Mode::kAsync},
      {"doc_reindex", {{"kbId", "kb_missing"}, {"docIds", nullptr}}, true, kEmptyRun, Mode::kAsync},
      {"index_status", {}, true, kIdle},
      {"index_pause", {}, true, kIdle},
      {"index_resume", {}, true, kIdle},
      {"index_cancel", {}, true, kIdle},
      {"index_set_rate_limit", {{"delayMs", 75000}}, true, R"({"rateLimitMs":60000})"},
      {"evidence_search", {{"query", "notes"}, {"kbId", "kb_missing"}}, true, "[]", Mode::kAsync},
      {"chat_stream",
       {{"req",
         {{"sessionId", ""},
          {"query", "hi"},
          {"kbId", "kb_missing"},
          {"model", model},
          {"topK", 3}}}},
       true,
       "",
       Mode::kAsync},
      {"starter_questions",
       {{"kbId", "kb_missing"}, {"model", model}, {"lang", "en"}},
       true,
       "[]",
       Mode::kNetwork},
      {"model_test", {{"model", model}}, true, "", Mode::kNetwork},
      {"models_fetch", {{"model", model}}, true, "[]", Mode::kNetwork},
      {"models_list", {}, true, "", Mode::kNetwork},
      {"pricing_get", {}, true, "", Mode::kNetwork},
      {"payload_secret_status", {}, true, ""},
      {"session_list", {}, true, ""},
      {"session_create", {{"kbId", "kb_1"}, {"title", "  "}}, true, ""},
      {"session_update", {{"id", "ses_missing"}, {"title", "x"}, {"archived", true}}, true, "null"},
      {"session_delete", {{"id", "ses_missing"}}, true, "null"},
      {"chat_cancel", {}, true, "null"},
      {"get_device_id", {}, true, ""},
      {"account_sign_out", {}, true, "null"},
      {"client_config", {}, true, "{}", Mode::kNetwork},
      {"system_ping", {}, true, R"({"online":true,"gateway":false,"latencyMs":0})", Mode::kNetwork},
      {"probe_auth_page",
       {{"url", "ftp://x"}},
       false,
       error_json("invalid_url: Only http/https links are supported"),
       Mode::kNetwork},
      {"auth_session_retry",
       {},
       true,
       R"({"status":"error","code":"SIGNED_OUT","message":"Sign in again to continue"})",
       Mode::kNetwork},
      {"auth_device_start", {}, false, kNoGateway, Mode::kNetwork},
      {"auth_device_poll", {}, false, kNoGateway, Mode::kNetwork},
      {"auth_refresh", {}, false, kNoGateway, Mode::kNetwork},
      {"gateway_login", {{"email", "a"}, {"password", "b"}}, false, kNoGateway, Mode::kNetwork},
      {"gateway_register", {{"email", "a"}, {"password", "b"}}, false, kNoGateway, Mode::kNetwork},
      {"account_delete", {{"password", "p"}}, false, kNoGateway, Mode::kNetwork},
      {"account_profile", {}, false, kNoGateway, Mode::kNetwork},
      {"account_resend_verification", {}, false, kNoGateway, Mode::kNetwork},
      {"account_forgot_password", {{"email", "a"}}, false, kNoGateway, Mode::kNetwork},
      {"access_keys_list", {}, false, kNoGateway, Mode::kNetwork},
      {"access_key_rotate", {{"keyId", "k"}}, false, kNoGateway, Mode::kNetwork},
      {"access_key_revoke", {{"keyId", "k"}}, false, kNoGateway, Mode::kNetwork},
      {"kb_export",
       {{"id", "kb_missing"}},
       false,
       error_json("kb_not_found: Knowledge base not found")},
      {"kb_import", {{"path", missing}}, false, ""},
      {"audit_sign_report", {{"body", "a,b"}, {"records", 1}, {"fmt", "csv"}}, true, ""},
      {"audit_verify_report",
       {{"content", "plain"}},
       true,
       R"({"valid":false,"reason":"Signature block not found; this file is not a signed export )"
       R"(report","sha256":"","exportedAt":"","device":"","records":""})"},
      {"audit_export_package",
       {{"savePath", saved}},
       false,
       error_json("gateway_not_configured"),
       Mode::kNetwork},
      {"trace_list", {}, true, ""},  // holds the trace of the chat_stream call above
      {"trace_get", {{"traceId", "tr_missing"}}, true, "null"},
      {"trace_clear", {}, true, "null"},
      {"trace_upload",
       {{"traceId", "tr_missing"}},
       false,
       error_json("Query returned no rows"),
       Mode::kNetwork},
      {"trace_batch_upload", {}, true, "0", Mode::kNetwork},
      {"trace_delete", {{"traceId", "tr_missing"}}, true, "null", Mode::kNetwork},
      {"feedback_set",
       {{"payload", {{"traceId", "tr_x"}, {"rating", "sideways"}}}},
       false,
       error_json("feedback_rating_invalid")},
      {"feedback_list", {}, true, "[]"},
      {"feedback_sync", {}, true, R"({"endpoint":false,"pending":0,"synced":0})", Mode::kNetwork},
      {"crash_report",
       {{"message", "boom"}},
       false,
       error_json("crash_report_disabled_by_user"),
       Mode::kNetwork},
      {"update_check",
       {},
       false,
       error_json("gateway_not_configured: Set the server URL in Settings first"),
       Mode::kNetwork},
      {"update_run",
       {},
       false,
       error_json("update_endpoint_unavailable: Update manifests require an HTTPS server URL"),
       Mode::kNetwork},
  };
  // Records which commands had a case and the mode it expected. A command with several cases, such
  // as `probe_embed`, simply overwrites its entry. The keys are views of string literals, so they
  // remain valid.
  std::map<std::string_view, Mode> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = run(c.name, c.args.is_null() ? Json::object() : c.args);
    EXPECT_TRUE(out.handled);
    // Only synchronous commands are held to answering before `dispatch` returns. Nothing is
    // asserted for the others, because a quick task may have answered by then as well.
    if (c.mode == Mode::kSync) {
      EXPECT_TRUE(out.answered_at_return);
    }
    const InvokeAnswer answer = out.answers->wait_first();
    // Read after the first answer has arrived, so a glue that answered twice in a row would show
    // up as 2.
    EXPECT_EQ(out.answers->count(), 1u);
    EXPECT_EQ(answer.ok, c.ok) << answer.json;
    if (!c.want.empty()) {
      EXPECT_EQ(answer.json, c.want);
    }
    covered[c.name] = c.mode;
  }
  // The check in the other direction: a command added to the table without a case above fails here
  // by name. The `ASSERT_TRUE` also protects the next step, since `covered.at` throws for a name
  // that is absent.
  for (const CommandEntry& entry : command_table()) {
    ASSERT_TRUE(covered.count(entry.name)) << entry.name << " has no case";
    EXPECT_EQ(entry.mode, covered.at(entry.name)) << entry.name;
  }
}

TEST(DispatcherNetwork, StalledNetworkCallsLeaveTheTaskThreadsToOtherCommands) {
  // A peer that never answers holds every call to it; with more such calls than the
  // runtime has task threads, the other commands must still be served.
  http::testing::SilentServer silent;
  // Stops here if the server got no port, since the calls below would then fail quickly instead of
  // stalling.
  ASSERT_GT(silent.port(), 0);
  // Four task threads against the eight stalled calls below. If network commands used the task
  // threads, four of the calls would occupy them all and `evidence_search` could not run before
  // the wait gives up.
  runtime::Runtime small(runtime::Runtime::Options{.max_task_threads = 4});
  platform::HeadlessShell shell(platform::HeadlessOptions{
      .resource_dir = {},
      .on_event = [](std::string_view, std::string_view) {},
      .runtime = &small,
      .dialog_script = {},
  });
  TestState fixture({.gateway_url = silent.url("")});
  {
    // The inner block drops the database guard before any command is called, so the commands can
    // take the lock themselves.
    auto db = fixture.state().db.lock();
    // Without this consent `crash_report` answers `crash_report_disabled_by_user`, as in the case
    // list above, and no call would reach the silent server.
    ASSERT_TRUE(store::set_setting(*db, "crash_consent", "true").ok());
  }
  shell.manage(fixture.shared_state());

  constexpr size_t kStalled = 8;
  std::vector<Outcome> stalled;
  for (size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(call(command_table(), shell, "crash_report",
                           Json{{"message", "boom " + std::to_string(i)}}));
  }
  // The search must start only when all eight calls are really waiting on the peer. Without this
  // wait it could be served before the load had built up, and the test would pass without showing
  // anything.
  EXPECT_TRUE(silent.wait_for_connections(kStalled)) << "not every call reached the peer";

  Outcome search = call(command_table(), shell, "evidence_search",
                        Json{{"query", "notes"}, {"kbId", "kb_missing"}});
  const InvokeAnswer found = search.answers->wait_first();
  EXPECT_TRUE(found.ok) << found.json;
  EXPECT_EQ(found.json, "[]");

  // Once the peer goes away, every stalled call answers with the transport's error.
  silent.stop();
  for (Outcome& out : stalled) EXPECT_FALSE(out.answers->wait_first().ok);
  // Stops the runtime while the shell and the state that its tasks use are still alive; both are
  // destroyed at the end of the test.
  small.shutdown();
}

// A task the runtime does not start (here after its shutdown; likewise when no thread can be
// had) answers its call at once with the runtime's reason, and its body never runs.
TEST(DispatcherNotStarted, AnAsynchronousCallWhoseTaskIsNotStartedIsAnsweredWithTheReason) {
  runtime::Runtime stopped;
  // Shut down before the first call, so `dispatch` gets back a task that is already finished and
  // whose body never set `started`. That is the branch in which it rejects the call itself.
  stopped.shutdown();
  platform::HeadlessShell shell(platform::HeadlessOptions{
      .resource_dir = {},
      .on_event = [](std::string_view, std::string_view) {},
      .runtime = &stopped,
      .dialog_script = {},
  });
  TestState fixture;
  shell.manage(fixture.shared_state());
  // One `kAsync` and one `kNetwork` command, so both ways of starting a task are covered. They
  // share one argument object, as keys that a command does not name are ignored.
  for (const char* name : {"evidence_search", "probe_auth_page"}) {
    Outcome out = call(command_table(), shell, name,
                       Json{{"query", "q"}, {"kbId", "kb"}, {"url", "http://127.0.0.1:9/"}});
    const InvokeAnswer answer = out.answers->wait_first();
    EXPECT_FALSE(answer.ok) << name;
    // The text comes from joining the task that was not started; `dispatch` passes on that error's
    // message instead of its general text for unanswered calls.
    EXPECT_EQ(Json::parse(answer.json), "task cancelled: the runtime shut down") << name;
  }
}

TEST_F(DispatcherTest, AppInfoAnswersTheInstallation) {
  const InvokeAnswer answer = run("app_info").answers->wait_first();
  ASSERT_TRUE(answer.ok);
  Json info = Json::parse(answer.json);
  EXPECT_EQ(info["dataDir"], fixture.root().string());
  EXPECT_EQ(info["platform"], "linux");
  // Looks for a space anywhere in the answer, so it also requires that the values themselves, the
  // data folder's path among them, contain none.
  EXPECT_EQ(answer.json.find(' '), std::string::npos);  // compact
}

// The argument errors, with the key and command named; the body never runs.
TEST_F(DispatcherTest, ArgumentErrorsNameTheKeyAndTheCommand) {
  // Only the start of the message is compared. The key and the command are always part of it,
  // while some cases leave open the detail that follows, which depends on the value that was
  // refused.
  struct Case {
    const char* name;
    Json args;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"secret_get", Json::object(),
       "invalid args `name` for command `secret_get`: command secret_get missing required key "
       "name"},
      {"secret_get", {{"name", nullptr}}, "invalid args `name` for command `secret_get`: "},
      {"secret_get", {{"name", 5}}, "invalid args `name` for command `secret_get`: "},
      {"secret_set",
       {{"value", "v"}},
       "invalid args `name` for command `secret_set`: command secret_set missing required key "
       "name"},
      {"secret_set", Json::object(),  // the first key in order is named
       "invalid args `name` for command `secret_set`: "},
      {"settings_set", {{"key", "k"}}, "invalid args `value` for command `settings_set`: "},
      {"autostart_set",
       {{"enabled", "true"}},
       "invalid args `enabled` for command `autostart_set`: "},
      {"autostart_set", {{"enabled", 1}}, "invalid args `enabled` for command `autostart_set`: "},
      {"files_sizes", {{"paths", "one"}}, "invalid args `paths` for command `files_sizes`: "},
      {"files_sizes",
       {{"paths", Json::array({"a", 1})}},
       "invalid args `paths` for command `files_sizes`: "},
      {"save_preferences", Json::object(),
       "invalid args `preferences` for command `save_preferences`: command save_preferences "
       "missing required key preferences"},
      {"proxy_status", {{"userProxy", 3}}, "invalid args `userProxy` for command `proxy_status`: "},
      {"save_file", {{"content", "x"}}, "invalid args `path` for command `save_file`: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" " + c.args.dump()));
    Outcome out = run(c.name, c.args);
    ASSERT_TRUE(out.handled);
    const InvokeAnswer answer = out.answers->wait_first();
    EXPECT_FALSE(answer.ok);
    // The answer is a JSON string, so it is parsed first to compare the plain text without quotes
    // and escapes.
    const std::string text = Json::parse(answer.json).get<std::string>();
    EXPECT_EQ(text.substr(0, c.want_prefix.size()), c.want_prefix) << text;
    EXPECT_EQ(out.answers->count(), 1u);
  }
  // Nothing ran: no secret was stored, no setting written.
  EXPECT_EQ(run("settings_get_all").answers->wait_first().json, "{}");
}

TEST_F(DispatcherTest, KeysTheCommandDoesNotNameAreIgnored) {
  // Keys are case-sensitive: `Name` does not replace or disturb `name`. The null answer means that
  // no secret called `x` is stored, so the body did run.
  const InvokeAnswer answer =
      run("secret_get", Json{{"name", "x"}, {"extra", 1}, {"Name", 2}}).answers->wait_first();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  // A non-object finds no key.
  const InvokeAnswer array = run("secret_get", Json::array({"x"})).answers->wait_first();
  EXPECT_EQ(Json::parse(array.json),
            "invalid args `name` for command `secret_get`: command secret_get missing required "
            "key name");
}

TEST_F(DispatcherTest, AByteCallIsRefusedWhereverAJsonArgumentIsRead) {
  const Bytes bytes = {0, 1, 2};
  // Commands that read no JSON key. With nothing to read, a byte payload does not get in their way
  // and their bodies run.
  std::set<std::string_view> without_args = {"autostart_get",
                                             "data_dir_default",
                                             "export_available_dir",
                                             "settings_get_all",
                                             "load_preferences",
                                             "app_info",
                                             "metrics",
                                             "embed_status",
                                             "kb_list",
                                             "index_status",
                                             "index_pause",
                                             "index_resume",
                                             "index_cancel",
                                             "models_list",
                                             "pricing_get",
                                             "payload_secret_status",
                                             "session_list",
                                             "chat_cancel",
                                             "trace_clear",
                                             "trace_batch_upload",
                                             "feedback_list",
                                             "feedback_sync",
                                             "get_device_id",
                                             "account_sign_out",
                                             "client_config",
                                             "system_ping",
                                             "auth_session_retry",
                                             "auth_device_poll",
                                             "auth_refresh",
                                             "account_profile",
                                             "account_resend_verification",
                                             "access_keys_list",
                                             "update_check",
                                             "update_run"};
  // For every other command, the first key listed in its table line. The glue reads arguments in
  // order and stops at the first it cannot read, so that key is the one named in the error. Each
  // command belongs either here or in the set above, and changing the order of a command's
  // parameters may change its entry.
  const std::map<std::string_view, std::string_view> first_key = {
      {"autostart_set", "enabled"},
      {"open_in_explorer", "path"},
      {"open_external_url", "url"},
      {"proxy_status", "userProxy"},
      {"settings_set", "key"},
      {"save_preferences", "preferences"},
      {"secret_get", "name"},
      {"secret_set", "name"},
      {"secret_delete", "name"},
      {"files_sizes", "paths"},
      {"file_read_text", "path"},
      {"save_file", "path"},
      {"probe_embed", "provider"},
      {"kb_create", "name"},
      {"kb_rename", "id"},
      {"kb_delete", "id"},
      {"kb_set_ignore_rules", "id"},
      {"kb_scan_preview", "id"},
      {"doc_list", "kbId"},
      {"doc_pages", "docId"},
      {"chunk_stats", "kbId"},
      {"chunk_list", "docId"},
      {"global_search", "query"},
      {"kb_mount", "id"},
      {"kb_set_watch", "id"},
      {"doc_delete", "docIds"},
      {"doc_stop_index", "docIds"},
      {"doc_cancel_index", "docIds"},
      {"kb_clear_docs", "kbId"},
      {"doc_clear_failed", "kbId"},
      {"doc_import", "kbId"},
      {"doc_retry", "kbId"},
      {"doc_reindex", "kbId"},
      {"index_set_rate_limit", "delayMs"},
      {"evidence_search", "query"},
      {"chat_stream", "req"},
      {"starter_questions", "kbId"},
      {"model_test", "model"},
      {"models_fetch", "model"},
      {"session_create", "kbId"},
      {"session_update", "id"},
      {"session_delete", "id"},
      {"kb_export", "id"},
      {"kb_import", "path"},
      {"audit_sign_report", "body"},
      {"audit_verify_report", "content"},
      {"audit_export_package", "savePath"},
      {"trace_list", "limit"},
      {"trace_get", "traceId"},
      {"trace_upload", "traceId"},
      {"trace_delete", "traceId"},
      {"feedback_set", "payload"},
      {"crash_report", "message"},
      {"probe_auth_page", "url"},
      {"auth_device_start", "inviteToken"},
      {"gateway_login", "email"},
      {"gateway_register", "email"},
      {"account_delete", "password"},
      {"account_forgot_password", "email"},
      {"access_key_rotate", "keyId"},
      {"access_key_revoke", "keyId"},
  };
  for (const CommandEntry& entry : command_table()) {
    SCOPED_TRACE(entry.name);
    const InvokeAnswer answer = run(std::string(entry.name), bytes).answers->wait_first();
    if (without_args.count(entry.name)) {
      // The body runs: its own answer (some fail without a gateway), never an argument error.
      EXPECT_EQ(answer.json.find("invalid args"), std::string::npos) << answer.json;
      continue;
    }
    // Reports a command that is in neither list, and keeps `first_key.at` below from throwing.
    ASSERT_TRUE(first_key.count(entry.name)) << "no case";
    const std::string key(first_key.at(entry.name));
    const std::string name(entry.name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(Json::parse(answer.json), "invalid args `" + key + "` for command `" + name +
                                            "`: command " + name + " expected a value for key " +
                                            key + " but the IPC call used a bytes payload");
  }
}

TEST_F(DispatcherTest, NamesAreMatchedExactly) {
  // Near misses of real names: changed case, an extra or a missing character, spaces on either
  // side, a newline, and the empty name. `secret_get` has 10 characters, so the length 11 keeps
  // the zero byte after it; without the length the string would end at that byte and be the valid
  // name.
  const std::vector<std::string> names = {"KB_LIST",
                                          "kb_list ",
                                          "kb_lists",
                                          "Metrics",
                                          "metrics ",
                                          " metrics",
                                          "metric",
                                          "metricss",
                                          "",
                                          "settings_get_all\n",
                                          std::string("secret_get\0", 11),
                                          "SECRET_GET"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Outcome out = run(name);
    EXPECT_FALSE(out.handled);
    // This rejection comes from `call` acting as the shell, with the name repeated exactly as it
    // was sent, the added spaces or zero byte included.
    EXPECT_EQ(Json::parse(out.answers->wait_first().json), "Command " + name + " not found");
    EXPECT_EQ(out.answers->count(), 1u);
  }
  // The counterpart to the refusals: the exact name is accepted by the same shell, so it was the
  // spelling that made the others fail.
  EXPECT_TRUE(run("metrics").handled);
}

TEST(DispatcherState, CommandsThatNeedTheStateAreRefusedUntilItIsManaged) {
  // Nothing is managed on this shell, unlike the one in the fixture, so the glue finds no state to
  // pass to the body.
  platform::testing::FakeShell shell;
  Outcome needs_state =
      call(command_table(), shell, "settings_set", Json{{"key", "k"}, {"value", "v"}});
  ASSERT_TRUE(needs_state.handled);
  EXPECT_EQ(Json::parse(needs_state.answers->wait_first().json),
            "state not managed for field `state` on command `settings_set`. You must call "
            "`.manage()` before using this command");
  // The state comes before the arguments: even a call with no arguments says so.
  EXPECT_EQ(
      Json::parse(call(command_table(), shell, "metrics", Bytes{1}).answers->wait_first().json),
      "state not managed for field `state` on command `metrics`. You must call "
      "`.manage()` before using this command");
  // This body needs no state, so it works on the same shell; the refusal concerns only commands
  // that ask for the state.
  Outcome no_state = call(command_table(), shell, "data_dir_default", Json::object());
  EXPECT_TRUE(no_state.answers->wait_first().ok);
}

TEST(CommandTable, IsSortedAndFindsEveryName) {
  std::span<const CommandEntry> table = command_table();
  // The exact number is fixed on purpose: adding or removing a command has to be matched by a
  // change here.
  EXPECT_EQ(table.size(), 95u);
  for (size_t i = 1; i < table.size(); ++i) {
    // The comparison is strict, so it fails for equal neighbours too and shows that the names are
    // unique as well as sorted.
    EXPECT_TRUE(command_name_less(table[i - 1].name, table[i].name)) << table[i].name;
  }
  for (const CommandEntry& entry : table) {
    // Compares addresses, not names: the lookup must return the table's own entry, not a copy or
    // another entry.
    EXPECT_EQ(find_command(table, entry.name), &entry);
  }
  // The binary search stops at the position where an absent name would be inserted, which may hold
  // a different entry or be the end of the table. The comparison of the whole name after it is
  // what yields null here. With the empty table below, the search ends at once.
  EXPECT_EQ(find_command(table, "secret_gets"), nullptr);
  EXPECT_EQ(find_command({}, "metrics"), nullptr);
}

// A table of test commands for the glue itself: every argument kind, asynchronous mode,
// a body that throws.

Json all_kinds(std::string text, std::optional<std::string> opt_text, bool flag,
               std::optional<bool> opt_flag, std::vector<std::string> texts,
               std::optional<std::vector<std::string>> opt_texts, uint32_t u32,
               std::optional<uint32_t> opt_u32, int64_t i64, std::optional<int64_t> opt_i64,
               std::optional<uint64_t> opt_size, Json json) {
  // Turns an empty optional into null and a filled one into its value, so the answer shows which
  // arguments the glue treated as absent.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  return Json::array({text, opt(opt_text), flag, opt(opt_flag), texts, opt(opt_texts), u32,
                      opt(opt_u32), i64, opt(opt_i64), opt(opt_size), json});
}

// A function-local static, so the test and the body running on a task thread share one promise. A
// promise allows `get_future` and `set_value` only once each and throws on a second use, so the
// body of `wait_for_gate` may run just once in a process. The later call without `text` fits this
// rule, because it fails before the body.
std::promise<void>& release_gate() {
  static std::promise<void> gate;
  return gate;
}

// Bounded, so that a dispatcher running it inline fails the test instead of hanging it.
Result<std::string> wait_for_gate(std::string text) {
  release_gate().get_future().wait_for(std::chrono::seconds(20));
  return "got " + text;
}

Status always_fails() { return Error::coded("kb_not_found", "Knowledge base not found"); }
Status throws() { throw std::runtime_error("boom"); }
// The state and the shell are supplied by the glue and not read from JSON, so the table line for
// this command lists no keys.
bool online(store::AppState& state, platform::Shell& /*shell*/) { return state.online.load(); }
void nothing(platform::Shell& /*shell*/) {}

// Built by a lambda that is called on the spot, so the table can be sorted and still be a
// constant. `dispatch` needs this order; here it is `fails` (5), `online` and `throws` (6),
// `nothing` (7), `all_kinds` (9) and `wait_for_gate` (13).
constexpr auto kTestTable = [] {
  auto table = std::to_array<CommandEntry>({
      sync_command<"all_kinds", &all_kinds, "text", "optText", "flag", "optFlag", "texts",
                   "optTexts", "u32", "optU32", "i64", "optI64", "optSize", "json">(),
      async_command<"wait_for_gate", &wait_for_gate, "text">(),
      sync_command<"fails", &always_fails>(),
      sync_command<"throws", &throws>(),
      async_command<"online", &online>(),
      sync_command<"nothing", &nothing>(),
  });
  std::sort(table.begin(), table.end(), [](const CommandEntry& a, const CommandEntry& b) {
    return command_name_less(a.name, b.name);
  });
  return table;
}();

// Holds only the six required keys of `all_kinds`; the six optional ones are left out. Tests start
// from this valid set and change one key, so an error can be traced to that key.
Json full_args() {
  return Json{{"text", "t"}, {"flag", false}, {"texts", Json::array()},
              {"u32", 0},    {"i64", 0},      {"json", nullptr}};
}

TEST(CommandGlue, ReadsEveryKindAndPassesValuesOnUnchanged) {
  platform::testing::FakeShell shell;
  const InvokeAnswer minimal =
      call(kTestTable, shell, "all_kinds", full_args()).answers->wait_first();
  ASSERT_TRUE(minimal.ok) << minimal.json;
  // Each missing optional argument arrives as empty and shows as null in its place, while `false`,
  // `0` and the empty list come through as real values.
  EXPECT_EQ(minimal.json, R"(["t",null,false,null,[],null,0,null,0,null,null,null])");

  Json args = full_args();
  args["optText"] = "o";
  args["optFlag"] = true;
  args["optTexts"] = Json::array({"a", "b"});
  // The largest value that fits in 32 unsigned bits. One more, 4294967296, is among the refused
  // values in the next test.
  args["u32"] = 4294967295u;
  // A null for an optional argument counts as absent, so the answer has null in this position.
  args["optU32"] = nullptr;
  args["i64"] = -5;
  args["optI64"] = 999999;
  // A zero that was given must stay 0 and not become null, which shows that presence is judged by
  // the key and not by the value.
  args["optSize"] = 0;
  args["json"] = {{"z", 1}, {"a", Json::array({1.5})}};
  const InvokeAnswer full = call(kTestTable, shell, "all_kinds", args).answers->wait_first();
  ASSERT_TRUE(full.ok) << full.json;
  EXPECT_EQ(full.json,
            R"(["t","o",false,true,[],["a","b"],4294967295,null,-5,999999,0,{"a":[1.5],"z":1}])");
}

TEST(CommandGlue, RefusesValuesOutsideTheirKind) {
  platform::testing::FakeShell shell;
  struct Case {
    const char* key;
    Json value;
  };
  // Covers range, type and null. -1 and 4294967296 lie outside `uint32_t`. 1e3 and 1.0 are whole
  // numbers but stored as floating point, and are refused as 2.5 is. Strings and booleans are not
  // converted to numbers, nor 0 to a boolean. Null is refused for the required `flag` and `texts`,
  // although the optional kinds accept it.
  const Case cases[] = {
      {"u32", -1},
      {"u32", 4294967296ll},
      {"u32", 2.5},
      {"u32", "1"},
      {"u32", true},
      {"optU32", -1},
      {"i64", 1.5},
      {"i64", "100"},
      {"i64", 1e3},
      {"optSize", -3},
      {"optSize", 1.0},
      {"flag", nullptr},
      {"optFlag", 0},
      {"texts", nullptr},
      {"texts", Json::array({1})},
      {"optTexts", "a"},
      {"text", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    Json args = full_args();
    // Replaces one entry of an otherwise valid set, so the key named in the error must be this
    // one.
    args[c.key] = c.value;
    const InvokeAnswer answer = call(kTestTable, shell, "all_kinds", args).answers->wait_first();
    EXPECT_FALSE(answer.ok);
    const std::string want = "invalid args `" + std::string(c.key) + "` for command `all_kinds`: ";
    EXPECT_EQ(Json::parse(answer.json).get<std::string>().substr(0, want.size()), want);
  }
  // "json" accepts null but not a missing key.
  Json args = full_args();
  args.erase("json");
  EXPECT_EQ(Json::parse(call(kTestTable, shell, "all_kinds", args).answers->wait_first().json),
            "invalid args `json` for command `all_kinds`: command all_kinds missing required key "
            "json");
}

TEST(CommandGlue, AnAsynchronousCommandReturnsAtOnceAndAnswersFromItsTask) {
  platform::testing::FakeShell shell;
  Outcome out = call(kTestTable, shell, "wait_for_gate", Json{{"text", "x"}});
  // The body is still waiting for the gate, so the answer cannot have come yet.
  EXPECT_TRUE(out.handled);
  // This is the real proof that the body runs elsewhere: had it run inside `dispatch`, the call
  // would have returned only after the gate's time limit, with its answer already recorded.
  EXPECT_FALSE(out.answered_at_return);
  // The promise keeps the value, so it does not matter whether the task is already waiting or has
  // yet to ask for the future; the release cannot be lost.
  release_gate().set_value();
  const InvokeAnswer answer = out.answers->wait_first();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"("got x")");

  // A wrong argument is answered by the task too, with the same text.
  Outcome bad = call(kTestTable, shell, "wait_for_gate", Json::object());
  EXPECT_TRUE(bad.handled);
  EXPECT_EQ(Json::parse(bad.answers->wait_first().json),
            "invalid args `text` for command `wait_for_gate`: command wait_for_gate missing "
            "required key text");
  EXPECT_EQ(bad.answers->count(), 1u);
}

TEST(CommandGlue, AnAsynchronousCommandFindsTheStateFromItsTask) {
  platform::testing::FakeShell shell;
  // The first call is refused and the second, on the same shell after `manage`, succeeds, so the
  // state is looked up for each call and not remembered from the first.
  EXPECT_EQ(
      Json::parse(call(kTestTable, shell, "online", Json::object()).answers->wait_first().json),
      "state not managed for field `state` on command `online`. You must call "
      "`.manage()` before using this command");
  TestState fixture;
  shell.manage(fixture.shared_state());
  // Set on the fixture's own object after it was shared with the shell. The answer `false` shows
  // that the body, on its task thread, reads this same state.
  fixture.state().online = false;
  EXPECT_EQ(call(kTestTable, shell, "online", Json::object()).answers->wait_first().json, "false");
}

TEST(CommandGlue, ABodyErrorOrExceptionIsTheAnswer) {
  platform::testing::FakeShell shell;
  const InvokeAnswer failed =
      call(kTestTable, shell, "fails", Json::object()).answers->wait_first();
  EXPECT_FALSE(failed.ok);
  // A coded error is answered as one string, with the code, a colon and a space before the
  // message.
  EXPECT_EQ(failed.json, R"("kb_not_found: Knowledge base not found")");
  Outcome thrown = call(kTestTable, shell, "throws", Json::object());
  // An exception from the body does not leave `dispatch`: it becomes a rejection made of a fixed
  // prefix and the text of `what()`, and the count below shows that the call was still answered
  // only once.
  EXPECT_EQ(thrown.answers->wait_first().json, R"("command failed: boom")");
  EXPECT_EQ(thrown.answers->count(), 1u);
  // A body that returns nothing is answered with null. The empty byte payload is no obstacle,
  // since this command reads no keys.
  EXPECT_EQ(call(kTestTable, shell, "nothing", Bytes{}).answers->wait_first().json, "null");
}

}  // namespace
}  // namespace tess::app
