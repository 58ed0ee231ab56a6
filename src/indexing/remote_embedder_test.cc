/*
 * Drives the remote embedding client over HTTP against a test server whose handler is written by
 * the test to play one kind of endpoint. The client's call gives vectors or an error text, and the
 * tests compare these with the requests the server recorded, so batching, retries and headers are
 * checked from the outside. FlightGate and Stall hold handlers back, to make a group overlap or a
 * request hang; handlers refer to them, so both are declared before the server that uses them. The
 * endpoint, error-cleaning and status tests call their functions directly, without a server.
 */
#include "indexing/remote_embedder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "indexing/testing/embed_test_server.h"

namespace tess::indexing {
namespace {

using namespace testing;

using namespace std::chrono_literals;

EmbedConfig remote_config(const std::string& url, std::string api_key = "") {
  EmbedConfig c;
  c.provider = "openai-compatible";
  c.url = url;
  c.model = " Model-X ";
  c.api_key = std::move(api_key);
  return c;
}

// Gates requests so that a whole group is in flight at once: a request waits until three
// are in flight, or until every expected request has arrived (the wait is bounded, so a
// client that sends fewer at a time fails the test instead of hanging it). Records the
// largest number of requests seen in flight.
class FlightGate {
 public:
  // The count covers all requests the client will send, not one group. It lets a last group of
  // fewer than three through: with 7 expected, the seventh request is alone in flight but opens
  // the gate because it is the seventh to arrive.
  explicit FlightGate(size_t expected_requests) : expected_(expected_requests) {}

  // Each request takes the next ticket and passes once the gate has opened up to it. With seven
  // expected, tickets 1 and 2 wait, the third arrival raises the mark to 3 and frees all three,
  // and ticket 4 waits again until three are in flight.
  void enter() {
    std::unique_lock lock(mu_);
    ++in_flight_;
    const size_t ticket = ++arrived_;
    max_in_flight_ = std::max(max_in_flight_, in_flight_);
    // Opening lets through every request that has arrived so far, so a waiter woken late
    // (after others already left) still passes.
    if (in_flight_ >= 3 || arrived_ >= expected_) {
      opened_upto_ = arrived_;
      cv_.notify_all();
    }
    cv_.wait_for(lock, 5s, [&] { return opened_upto_ >= ticket; });
  }
  // Called as the handler's last step. The server sends the answer only after the handler returns,
  // so a request has left the count before its client can start the next group, and groups are not
  // counted together.
  void leave() {
    std::lock_guard lock(mu_);
    --in_flight_;
    cv_.notify_all();
  }
  // Blocks until the short batch of the group has answered.
  void wait_small_done() {
    std::unique_lock lock(mu_);
    // The flag stays set once raised, so a full batch that gets here after the short one has
    // answered does not wait.
    cv_.wait_for(lock, 5s, [&] { return small_done_; });
  }
  void set_small_done() {
    std::lock_guard lock(mu_);
    small_done_ = true;
    cv_.notify_all();
  }
  size_t max_in_flight() {
    std::lock_guard lock(mu_);
    return max_in_flight_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t expected_;
  size_t in_flight_ = 0;
  // Never falls, unlike the in-flight count, so it also serves as the source of tickets.
  size_t arrived_ = 0;
  // The highest ticket let through; tickets start at 1, so 0 lets none pass.
  size_t opened_upto_ = 0;
  size_t max_in_flight_ = 0;
  bool small_done_ = false;
};

TEST(RemoteEndpoint, StripsTrailingSlashesAndAppendsPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"http://h/v1", "http://h/v1/embeddings"},
      {"http://h/v1/", "http://h/v1/embeddings"},
      {"http://h/v1///", "http://h/v1/embeddings"},
      {"http://h", "http://h/embeddings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(remote_endpoint(c.in), c.want);
  }
}

// 70 texts make batches of 32, 32 and 6, which fit in one group of three. The vectors must follow
// the order of the texts, whatever order the answers come in.
TEST(EmbedRemote, SeventyTextsAreOneConcurrentGroupKeptInOrder) {
  FlightGate gate(3);
  EmbedServer server([&](const std::vector<std::string>& inputs, httplib::Response& res) {
    gate.enter();
    // The two full batches answer only after the short third one, so responses arrive
    // out of order.
    if (inputs.size() == 32) {
      gate.wait_small_done();
    }
    reply(inputs, res, inputs.size());
    if (inputs.size() != 32) gate.set_small_done();
    gate.leave();
  });
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  std::mutex progress_mu;
  const EmbedProgress on_progress = [&](uint64_t done, uint64_t total) {
    std::lock_guard lock(progress_mu);
    progress.emplace_back(done, total);
  };
  const std::vector<std::string> texts = numbered_texts(70);
  http::Client client;
  Result<Vectors> got =
      embed_remote(client, remote_config(server.base_url("/v1///")), texts, on_progress);
  ASSERT_TRUE(got.ok()) << got.error().message();
  expect_in_order(*got, 70);
  // Progress counts batches, not texts, and comes once a group, so a single group gives the single
  // call (3, 3).
  EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 3}}));
  std::vector<size_t> sizes = server.sizes();
  // Requests sent together may reach the server in any order, so the sizes are sorted before they
  // are compared.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{6, 32, 32}));
  EXPECT_EQ(gate.max_in_flight(), 3u);
  for (const EmbedServer::Seen& s : server.seen()) {
    EXPECT_EQ(s.body.at("model"), " Model-X ");  // sent as configured, untrimmed
    EXPECT_EQ(s.body.at("keep_alive"), "30m");
    EXPECT_EQ(s.authorization, "<none>");  // no key, no header
  }
}

// 200 texts are six batches of 32 and one of 8, sent in groups of 3, 3 and 1; hence the progress
// steps 3, 6 and 7 of 7.
TEST(EmbedRemote, TwoHundredTextsGoInGroupsOfThree) {
  FlightGate gate(7);
  EmbedServer server([&](const std::vector<std::string>& inputs, httplib::Response& res) {
    gate.enter();
    reply(inputs, res, inputs.size());
    gate.leave();
  });
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  const std::vector<std::string> texts = numbered_texts(200);
  http::Client client;
  Result<Vectors> got =
      embed_remote(client, remote_config(server.base_url(), "sk-secret"), texts,
                   [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); });
  ASSERT_TRUE(got.ok()) << got.error().message();
  expect_in_order(*got, 200);
  EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 7}, {6, 7}, {7, 7}}));
  EXPECT_EQ(server.seen().size(), 7u);
  EXPECT_EQ(gate.max_in_flight(), 3u);
  for (const EmbedServer::Seen& s : server.seen()) EXPECT_EQ(s.authorization, "Bearer sk-secret");
}

TEST(EmbedRemote, EmptyInputMakesNoRequestButNeedsAnEndpoint) {
  EmbedServer server([](const std::vector<std::string>& inputs, httplib::Response& res) {
    reply(inputs, res, inputs.size());
  });
  http::Client client;
  bool called = false;
  const EmbedProgress on_progress = [&](uint64_t, uint64_t) { called = true; };
  Result<Vectors> none = embed_remote(client, remote_config(server.base_url()), {}, on_progress);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(called);
  EXPECT_TRUE(server.seen().empty());

  // The endpoint is checked before the shortcut for no texts, so an unset URL is reported even
  // when there is nothing to send. A URL made only of blanks and tabs counts as unset.
  for (const char* url : {"", "  \t "}) {
    SCOPED_TRACE(url);
    Result<Vectors> r = embed_remote(client, remote_config(url), {}, on_progress);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "embed_http: endpoint not configured");
  }
}

TEST(EmbedRemoteBatch, LadderFindsTheSizeTheServerAccepts) {
  struct Case {
    const char* name;
    std::function<void(const std::vector<std::string>&, httplib::Response&)> handler;
    std::vector<size_t> want_sizes;
  };
  // A 413 stands for a failure that smaller batches may cure, unlike the 401, 403 and 404 answers
  // tested further down.
  const auto too_large = [](httplib::Response& res) {
    res.status = 413;
    res.set_content("too many inputs", "text/plain");
  };
  std::vector<size_t> fours(8, 4);
  // The first 16 is refused and the second is not sent, because an error ends its size at once.
  // The next size splits all 32 texts again, into eight requests of 4.
  std::vector<size_t> rejects_over_4 = {32, 16};
  rejects_over_4.insert(rejects_over_4.end(), fours.begin(), fours.end());
  // Here both halves are sent, since a short answer is not an error that ends the size at once.
  // Each gives 15 vectors, 30 for 32 texts, so the size fails and the ladder goes on to 4.
  std::vector<size_t> short_sixteens = {32, 16, 16};
  short_sixteens.insert(short_sixteens.end(), fours.begin(), fours.end());
  const Case cases[] = {
      {"server refuses more than 4 inputs",
       [&](const std::vector<std::string>& in, httplib::Response& res) {
         if (in.size() > 4) return too_large(res);
         reply(in, res, in.size());
       },
       rejects_over_4},
      {"a short answer makes a size fail",
       [&](const std::vector<std::string>& in, httplib::Response& res) {
         if (in.size() > 16) return too_large(res);
         reply(in, res, in.size() == 16 ? 15 : in.size());
       },
       short_sixteens},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmbedServer server(c.handler);
    const std::vector<std::string> texts = numbered_texts(32);
    http::Client client;
    // This function takes the finished endpoint and does not build it from the configuration, so
    // the test does that step itself.
    Result<Vectors> got = embed_remote_batch(client, remote_endpoint(server.base_url()),
                                             remote_config(server.base_url()), texts, {});
    ASSERT_TRUE(got.ok()) << got.error().message();
    expect_in_order(*got, 32);
    EXPECT_EQ(server.sizes(), c.want_sizes);
  }
}

TEST(EmbedRemoteBatch, ReportsTheFirstErrorWhenNoSizeWorks) {
  int calls = 0;
  EmbedServer server([&](const std::vector<std::string>& in, httplib::Response& res) {
    ++calls;
    // The full batch of 5 gets its own status and body, so the final message shows which request's
    // error was kept.
    res.status = in.size() == 5 ? 500 : 503;
    res.set_content(in.size() == 5 ? "full batch failed" : "later failure", "text/plain");
  });
  http::Client client;
  const std::vector<std::string> texts = numbered_texts(5);
  Result<Vectors> got = embed_remote_batch(client, remote_endpoint(server.base_url()),
                                           remote_config(server.base_url()), texts, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "embed_http_500 Internal Server Error: full batch failed");
  // All 5 at once; then size 4, abandoned when its first sub-batch fails; then size 1,
  // abandoned at its first single.
  EXPECT_EQ(server.sizes(), (std::vector<size_t>{5, 4, 1}));
}

// A short answer makes only a sub-batch size fail. When the full batch is answered with 5 vectors
// for 6 texts, the result is still a success and no retry follows, so callers must compare the
// counts themselves.
TEST(EmbedRemote, ShortAnswerOfTheFullBatchIsPassedOn) {
  EmbedServer server([](const std::vector<std::string>& in, httplib::Response& res) {
    reply(in, res, in.size() - 1);
  });
  http::Client client;
  Result<Vectors> got =
      embed_remote(client, remote_config(server.base_url()), numbered_texts(6), {});
  ASSERT_TRUE(got.ok()) << got.error().message();
  expect_in_order(*got, 5);
  EXPECT_EQ(server.sizes(), (std::vector<size_t>{6}));
}

TEST(EmbedRemote, FailuresThatSmallerBatchesCannotFixSkipTheLadder) {
  struct Case {
    int status;
    const char* body;
    const char* want;
  };
  // Each case sends 32 texts, enough for the ladder to have smaller sizes to try, yet the server
  // must see one request. The empty body of the 403 leaves the ": " separator at the end of the
  // message.
  const Case cases[] = {
      {404, "model not found", "embed_http_404 Not Found: model not found"},
      {401, "bad key", "embed_http_401 Unauthorized: bad key"},
      {403, "", "embed_http_403 Forbidden: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EmbedServer server([&](const std::vector<std::string>&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/plain");
    });
    http::Client client;
    Result<Vectors> got =
        embed_remote(client, remote_config(server.base_url()), numbered_texts(32), {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(server.sizes(), (std::vector<size_t>{32}));
  }
}

// What servers send when their model gave NaN or an infinity: Python's json module writes
// bare NaN and Infinity, others write null, a number past a double's range or one past a
// float's. Each must fail the request, and say so, rather than become a vector.
TEST(EmbedRemote, ValuesThatAreNotFiniteNumbersFailTheDecode) {
  struct Case {
    const char* embedding;
    const char* want;
  };
  // The wording tells where a value was caught. Words such as NaN and numbers beyond a double,
  // such as 1e999, are quoted as sent. A null or 1e39 is valid JSON and is reported by its place
  // in the answer: 1e39 fits a double but exceeds the largest float, about 3.4e38. None is neither
  // JSON nor one of the known number words, so the whole text is refused.
  const Case cases[] = {
      {"[0.25, NaN, 0.5]", "embed_decode: the answer holds NaN, which is not a finite number"},
      {"[0.25,-Infinity]",
       "embed_decode: the answer holds -Infinity, which is not a finite number"},
      {"[Infinity, 1]", "embed_decode: the answer holds Infinity, which is not a finite number"},
      {"[nan]", "embed_decode: the answer holds nan, which is not a finite number"},
      {"[0.25, 1e999 ]", "embed_decode: the answer holds 1e999, which is not a finite number"},
      {"[-1E+400,0]", "embed_decode: the answer holds -1E+400, which is not a finite number"},
      {"[0.25, null]", "embed_decode: data[0].embedding holds a value that is not a number"},
      {"[0.25, 1e39]", "embed_decode: data[0].embedding holds a value beyond f32"},
      {"[0.25, None]", "embed_decode: invalid JSON: the text is not a JSON document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.embedding);
    EmbedServer server([&](const std::vector<std::string>&, httplib::Response& res) {
      res.status = 200;
      // The body is joined as plain text because bare NaN and Infinity have no form in standard
      // JSON.
      res.set_content(
          std::string(R"({"object":"list","data":[{"index":0,"embedding":)") + c.embedding + "}]}",
          "application/json");
    });
    http::Client client;
    Result<Vectors> got =
        embed_remote(client, remote_config(server.base_url()), numbered_texts(1), {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(EmbedRemote, ConnectionRefusedFailsAtOnce) {
  std::string url;
  {
    // The server lives only inside this block; its address is kept, so the later request goes to a
    // port where it no longer listens.
    EmbedServer gone([](const std::vector<std::string>&, httplib::Response&) {});
    url = gone.base_url();
  }
  http::Client client;
  Result<Vectors> got = embed_remote(client, remote_config(url), numbered_texts(3), {});
  ASSERT_FALSE(got.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the transport's text open.
  EXPECT_EQ(got.error().message().rfind("embed_request: http_connect", 0), 0u)
      << got.error().message();
}

TEST(EmbedRemote, ErrorBodyIsCutCleanedAndFreeOfTheKey) {
  const std::string key = "sk-live-123456";
  std::string body = "bad key " + key + "\r\n\x1b[31mred\x07 \xff end ";
  body += std::string(1000, 'x');
  EmbedServer server([&](const std::vector<std::string>&, httplib::Response& res) {
    res.status = 401;
    res.set_content(body, "text/plain");
  });
  http::Client client;
  Result<Vectors> got =
      embed_remote(client, remote_config(server.base_url(), key), numbered_texts(1), {});
  ASSERT_FALSE(got.ok());
  const std::string& msg = got.error().message();
  EXPECT_EQ(msg.find(key), std::string::npos);
  // The carriage return and the line feed each become a blank, which gives the two after "***".
  // The escape character goes but its printable tail "[31m" stays, and the invalid byte becomes
  // the three-byte replacement character.
  EXPECT_EQ(msg.rfind("embed_http_401 Unauthorized: bad key ***  [31mred \xEF\xBF\xBD end x", 0),
            0u)
      << msg;
  // The limit counts characters of the body alone. The prefix takes 29 bytes, the 300 characters
  // 302 because of the replacement character, and the dots 3: 334 in all.
  EXPECT_LT(msg.size(), 400u);
  EXPECT_EQ(msg.substr(msg.size() - 3), "...");
}

TEST(CleanErrorBody, ReplacesRemovesAndCuts) {
  struct Case {
    const char* name;
    std::string body;
    std::string key;
    size_t max;
    std::string want;
  };
  // The row with control characters gives the length 4 because a string built from the bare
  // literal would end at its zero byte, and adds "b" separately because "\x7fb" would be read as
  // one escape. In the row cut by characters, each character takes three bytes in UTF-8, so a
  // limit of 2 keeps six bytes.
  const Case cases[] = {
      {"plain", "model not found", "", 300, "model not found"},
      {"line breaks become blanks", "a\nb\tc\rd", "", 300, "a b c d"},
      {"controls removed", std::string("a\x00\x1b\x7f", 4) + "b", "", 300, "ab"},
      {"key replaced everywhere", "k1 x k1", "k1", 300, "*** x ***"},
      {"cut by characters", "\u4e2d\u6587\u5b57", "", 2, "\u4e2d\u6587..."},
      {"exactly the limit is not cut", "abc", "", 3, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_error_body(c.body, c.key, c.max), c.want);
  }
}

TEST(StatusWithReason, WritesCodeAndStandardPhrase) {
  struct Case {
    int status;
    const char* want;
  };
  // 413 must carry the current standard phrase, not the older "Payload Too Large".
  const Case cases[] = {
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {429, "429 Too Many Requests"},
      {599, "599 Unknown Status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_with_reason(c.status), c.want);
  }
}

// Releases every stalled handler when the test ends, so the server can stop.
class Stall {
 public:
  // The wait is bounded, so a handler that is never released still ends. After a release, later
  // calls return at once.
  void hold() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  ~Stall() { release(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(EmbedRemote, StalledResponseHitsTheTimeout) {
  Stall stall;
  EmbedServer server([&](const std::vector<std::string>& in, httplib::Response& res) {
    stall.hold();
    reply(in, res, in.size());
  });
  http::Client client;
  RemoteOptions options;
  // Far shorter than the 10 seconds a handler can be held, so the timeout comes first. With the
  // default of 180 seconds the hold would run out and the request would succeed.
  options.timeout = 150ms;
  Result<Vectors> got =
      embed_remote(client, remote_config(server.base_url()), numbered_texts(1), {}, options);
  // Released before the first ASSERT, which leaves the test when it fails. The server is destroyed
  // before the Stall declared above it, so the Stall's destructor would release the handler only
  // after the server had tried to stop.
  stall.release();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("embed_request: http_timeout", 0), 0u)
      << got.error().message();
}

TEST(EmbedRemote, FailedBatchDropsTheRestOfItsGroup) {
  Stall stall;
  EmbedServer server([&](const std::vector<std::string>& in, httplib::Response& res) {
    // Of the batches of 32, 32 and 6, only the last one fails, while both full ones hang. Its own
    // error must come back, although batches earlier in the text order have no answer yet.
    if (in.size() == 6) {
      res.status = 404;
      res.set_content("model not found", "text/plain");
      return;
    }
    stall.hold();  // the full batches would answer only when the test ends
    reply(in, res, in.size());
  });
  http::Client client;
  bool called = false;
  Result<Vectors> got = embed_remote(client, remote_config(server.base_url()), numbered_texts(70),
                                     [&](uint64_t, uint64_t) { called = true; });
  stall.release();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "embed_http_404 Not Found: model not found");
  // Progress is reported only after a group has succeeded as a whole, so this one reports none.
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tess::indexing
