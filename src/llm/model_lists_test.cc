/*
 * Tests two sources of model lists: the ids a provider reports to the user's key, and the
 * catalogue and price tables taken from a gateway or from built-in data. URL building and id
 * parsing are tested as plain functions. The other tests use a fixture with a scripted provider:
 * they queue replies, make the calls, then check both the results and the requests that arrived,
 * or that none did.
 */
#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "llm/catalog.h"
#include "llm/model_fetch.h"
#include "llm/testing/chat_fixture.h"

namespace tess::llm {
namespace {

using testing::ScriptedReply;
using testing::status_reply;

TEST(ModelsUrl, NormalisesOrRefuses) {
  struct Case {
    const char* endpoint;
    const char* want;  // null: no URL
  };
  const Case cases[] = {
      {"https://h.test/v1/", "https://h.test/v1/models"},
      {"https://h.test/v1/models/", "https://h.test/v1/models"},
      {"  http://h.test  ", "http://h.test/models"},
      {"HTTPS://h.test/v1", nullptr},
      {"ftp://h.test", nullptr},
      {"h.test/v1", nullptr},
      {"", nullptr},
      {"http:///", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const std::optional<std::string> url = models_url(c.endpoint);
    if (c.want == nullptr) {
      // The streamed text is evaluated only when the check fails, which means that a URL is
      // present, so the dereference never meets an empty optional.
      EXPECT_FALSE(url) << *url;
    } else {
      EXPECT_EQ(url, c.want);
    }
  }
}

TEST(ParseModelIds, SortedUniqueStringIdsOnly) {
  // Five of the eight entries have a string id. One "b" is a duplicate, which leaves four: the
  // empty id is kept, and "Zed" sorts before "a" because upper case comes first in byte order.
  const Json body = {{"data", Json::array({{{"id", "b"}},
                                           {{"id", "a"}},
                                           {{"id", "b"}},
                                           {{"object", "model"}},
                                           {{"id", 5}},
                                           "bare",
                                           {{"id", "Zed"}},
                                           {{"id", ""}}})}};
  EXPECT_EQ(parse_model_ids(body), (std::vector<std::string>{"", "Zed", "a", "b"}));
  EXPECT_TRUE(parse_model_ids(Json{{"data", Json::object()}}).empty());
  EXPECT_TRUE(parse_model_ids(Json::array()).empty());

  Json many = {{"data", Json::array()}};
  // Counting down from 449 gives 450 ids in reverse order. The result must be m000 to m399;
  // cutting to 400 before sorting would leave m050 to m449. The zero padding makes byte order
  // agree with number order.
  for (int i = 449; i >= 0; --i) {
    char id[8];
    std::snprintf(id, sizeof(id), "m%03d", i);
    many["data"].push_back({{"id", id}});
  }
  const std::vector<std::string> ids = parse_model_ids(many);
  ASSERT_EQ(ids.size(), 400u);
  EXPECT_EQ(ids.front(), "m000");
  EXPECT_EQ(ids.back(), "m399");
}

class ModelListsTest : public testing::ChatFixture {};

TEST_F(ModelListsTest, FetchSendsTheTrimmedKeyAndReadsTheList) {
  provider_.push(status_reply(200, R"({"data":[{"id":"gpt-b"},{"id":"gpt-a"}]})"));
  ModelCfg m = model();
  m.api_key = "  sk-abc  ";
  m.provider = "anthropic";  // sent the same bearer header
  EXPECT_EQ(models_fetch_body(m, resolver_), (std::vector<std::string>{"gpt-a", "gpt-b"}));
  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/models");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-abc");
  // A direct call goes to the provider itself and must not carry the product header that gateway
  // requests have.
  EXPECT_FALSE(sent[0].has_header("X-Tessaloom-Product"));
}

TEST_F(ModelListsTest, FetchFailuresGiveTheEmptyList) {
  struct Case {
    const char* name;
    ModelCfg model;
    // Set only for the cases that reach the provider; the others must end before a request arrives
    // there.
    std::optional<ScriptedReply> reply;
  };
  ModelCfg gateway = model();
  gateway.mode = "gateway";
  ModelCfg blank = model();
  blank.api_key = "   ";
  ModelCfg control = model();
  // The control byte is not white space, so the key passes the blank check and the failure comes
  // later, still before anything reaches the provider.
  control.api_key = "sk\x01";
  ModelCfg bad_proxy = model();
  bad_proxy.proxy = "ftp://p.test";
  ModelCfg unparsable = model();
  unparsable.endpoint = "http://[::1";
  const Case cases[] = {
      {"gateway mode", gateway, std::nullopt},
      {"blank key", blank, std::nullopt},
      {"control character in the key", control, std::nullopt},
      {"unusable proxy", bad_proxy, std::nullopt},
      {"unparsable endpoint", unparsable, std::nullopt},
      {"401", model(), status_reply(401, "no")},
      {"not JSON", model(), status_reply(200, "<html>")},
      {"data is an object", model(), status_reply(200, R"({"data":{}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) provider_.push(*c.reply);
    EXPECT_TRUE(models_fetch_body(c.model, resolver_).empty());
  }
  // The 401, the HTML body and the object under "data" are the three cases that arrive; the first
  // five stop earlier.
  EXPECT_EQ(provider_.request_count(), 3u);
}

TEST_F(ModelListsTest, BuiltInTablesWithoutAGateway) {
  Result<Json> models = fetch_catalog(state(), kModelsListPath, builtin_model_catalog(), resolver_);
  ASSERT_TRUE(models.ok());
  // Comparing the whole text also fixes the key order and the number format, such as 0.0 for a
  // free model.
  EXPECT_EQ(
      json_text(*models),
      R"({"models":[{"endpoint":"https://api.openai.com/v1","models":["gpt-4o","gpt-4o-mini",)"
      R"("o3-mini","gpt-4.1"],"provider":"openai"},{"endpoint":"https://api.anthropic.com",)"
      R"("models":["claude-3-5-sonnet-latest","claude-3-opus-latest",)"
      R"("claude-3-haiku-20240307"],"provider":"anthropic"},{"endpoint":)"
      R"("http://127.0.0.1:11434/v1","models":["llama3.2","qwen2.5","bge-m3"],)"
      R"("provider":"compatible"}],"source":"builtin"})");
  Result<Json> prices =
      fetch_catalog(state(), kModelsPricingPath, builtin_pricing_table(), resolver_);
  ASSERT_TRUE(prices.ok());
  EXPECT_EQ(
      json_text(*prices),
      R"({"models":[{"currency":"USD","inputPer1k":0.005,"model":"gpt-4o","outputPer1k":0.015},)"
      R"({"currency":"USD","inputPer1k":0.00015,"model":"gpt-4o-mini","outputPer1k":0.0006},)"
      R"({"currency":"USD","inputPer1k":0.003,"model":"claude-3-5-sonnet-latest",)"
      R"("outputPer1k":0.015},{"currency":"USD","inputPer1k":0.0,"model":"bge-m3",)"
      R"("outputPer1k":0.0}],"source":"builtin","updatedAt":"2026-11-01"})");
  // Both tables were answered locally, without a single request.
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ModelListsTest, GatewayCatalogPassesThroughOrFallsBack) {
  // The base URL ends in a slash on purpose: the paths checked below show that it is not doubled.
  open_state(provider_.url("/api/v1/"));
  // Each call takes one reply in this order. The empty array is valid JSON and passes through
  // unchanged, the 404 falls back although its body is JSON, the plain text falls back because it
  // does not parse, and the last object passes through.
  provider_.push(status_reply(200, "[]"));
  provider_.push(status_reply(404, "{}"));
  provider_.push(status_reply(200, "plain text"));
  provider_.push(status_reply(200, R"({"models":[{"model":"x"}],"source":"gateway"})"));

  Result<Json> a = fetch_catalog(state(), kModelsListPath, builtin_model_catalog(), resolver_);
  Result<Json> b = fetch_catalog(state(), kModelsListPath, builtin_model_catalog(), resolver_);
  Result<Json> c = fetch_catalog(state(), kModelsPricingPath, builtin_pricing_table(), resolver_);
  Result<Json> d = fetch_catalog(state(), kModelsPricingPath, builtin_pricing_table(), resolver_);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok());
  EXPECT_EQ(*a, Json::array());
  EXPECT_EQ(*b, builtin_model_catalog());
  EXPECT_EQ(*c, builtin_pricing_table());
  EXPECT_EQ((*d)["source"], "gateway");

  const auto sent = provider_.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "/api/v1/models/list");
  EXPECT_EQ(sent[3].path, "/api/v1/models/pricing");
  // Catalogue requests carry the product header and no user key, the reverse of the direct fetch
  // above.
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("X-Tessaloom-Product"), "tessaloom");
    EXPECT_FALSE(r.has_header("Authorization"));
  }
}

}  // namespace
}  // namespace tess::llm
