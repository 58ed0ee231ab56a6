// One index run through the remote embedder against a loopback OpenAI-compatible server: the
// chunk texts go out unprefixed in one request, the vectors come back normalised and are
// stored in the space of the model's signature.
#include <gtest/gtest.h>

#include <optional>

#include "indexing/embed_config.h"
#include "indexing/run/testing/index_run_fixture.h"
#include "indexing/testing/embed_test_server.h"
#include "wrap/http/http.h"

namespace tess::indexing {
namespace {

using testing::EmbedServer;

class RemoteIndexRunTest : public testing::IndexRunTest {
 protected:
  void SetUp() override {
    IndexRunTest::SetUp();
    make_state(std::make_shared<http::Client>());
  }
  // The client's pooled connection goes first, so the server need not wait out its keep-alive.
  void TearDown() override { state_.reset(); }

  EmbedServer& serve(EmbedServer::Handler handler) { return server_.emplace(std::move(handler)); }

  std::optional<EmbedServer> server_;
};

TEST_F(RemoteIndexRunTest, IndexesThroughTheEmbeddingsEndpoint) {
  EmbedServer& server = serve([](const std::vector<std::string>& inputs, httplib::Response& res) {
    testing::reply(inputs, res, inputs.size());
  });
  set_setting("embed_provider", "openai-compatible");
  set_setting("embed_url", server.base_url("/v1/"));
  set_setting("embed_model", " Remote-Model ");
  const auto a = file("a.txt", "t7\nSecond line here.");

  const ImportResult r = run({a});
  EXPECT_EQ(r.errors, std::vector<std::string>{});
  EXPECT_EQ(r.indexed, 1);
  EXPECT_EQ(r.chunks, 1);

  const std::vector<EmbedServer::Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body.at("model"), " Remote-Model ");
  EXPECT_EQ(seen[0].body.at("input"), Json::array({"t7 Second line here."}));
  EXPECT_EQ(seen[0].authorization, "<none>");

  EXPECT_EQ(setting("embed_signature"), "http:remote-model");
  EXPECT_EQ(one("SELECT dim FROM vectors"), "2");
  EXPECT_EQ(one("SELECT space FROM vectors"),
            std::to_string(space_to_column(space_fingerprint("http:remote-model"))));
  EXPECT_EQ(row(a), "indexed|100.0|NULL");
}

TEST_F(RemoteIndexRunTest, EndpointErrorFailsTheDocumentWithTheServersAnswer) {
  EmbedServer& server = serve([](const std::vector<std::string>&, httplib::Response& res) {
    res.status = 503;
    res.set_content("model loading", "text/plain");
  });
  set_setting("embed_provider", "openai-compatible");
  set_setting("embed_url", server.base_url());
  const auto a = file("a.txt", "One sentence.");
  const ImportResult r = run({a});
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.errors,
            std::vector<std::string>{"a.txt: embed_http_503 Service Unavailable: model loading"});
  EXPECT_EQ(row(a), "failed|0.0|embed_http_503 Service Unavailable: model loading");
}

// A server whose model gave NaN writes it as a bare word, which JSON cannot carry.
TEST_F(RemoteIndexRunTest, EndpointAnsweringNaNFailsTheDocument) {
  EmbedServer& server = serve([](const std::vector<std::string>&, httplib::Response& res) {
    res.status = 200;
    res.set_content(R"({"data":[{"index":0,"embedding":[NaN,NaN]}]})", "application/json");
  });
  set_setting("embed_provider", "openai-compatible");
  set_setting("embed_url", server.base_url());
  const auto a = file("a.txt", "One sentence.");
  const ImportResult r = run({a});
  const std::string message = "embed_decode: the answer holds NaN, which is not a finite number";
  EXPECT_EQ(r.indexed, 0);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.errors, std::vector<std::string>{"a.txt: " + message});
  EXPECT_EQ(row(a), "failed|0.0|" + message);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vectors"), 0);
}

}  // namespace
}  // namespace tess::indexing
