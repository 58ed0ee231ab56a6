// The fixture of the chat-flow tests: a fresh data root with its database and application
// state, a knowledge base with one indexed document whose chunks the keyword search finds, a
// recording shell, a scripted provider on loopback, and a proxy resolver over an empty
// environment so the diagnostics line does not depend on the machine's proxy settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/provider_call.h"
#include "llm/testing/fake_provider.h"
#include "net/proxy.h"
#include "net/testing/fake_proxy_inputs.h"
#include "platform/headless/fake_shell.h"
#include "store/commands/commands_test_support.h"
#include "store/db/settings.h"
#include "store/db/test_support.h"

namespace tess::llm::testing {

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override { open_state(""); }

  void open_state(const std::string& gateway_url) {
    fixture_ = std::make_unique<store::testing::StateFixture>(gateway_url);
    state_ = fixture_->state;
    ASSERT_TRUE(state_);
    limits_.backoff_step = std::chrono::milliseconds(5);
  }

  store::AppState& state() { return *state_; }

  void exec(const std::string& sql) { fixture_->exec(sql); }
  std::vector<std::string> column(const std::string& sql) {
    auto db = state_->db.lock();
    return store::dbtest::column_texts(*db, sql);
  }
  void set_setting(const std::string& key, const std::string& value) {
    auto db = state_->db.lock();
    ASSERT_TRUE(store::set_setting(*db, key, value).ok());
  }

  // "kb_1" with the document "report.pdf" and its chunks.
  void add_document(const std::vector<std::string>& chunks, const std::string& name = "report.pdf",
                    const std::string& doc_id = "doc_1") {
    exec(
        "INSERT OR IGNORE INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'KB', 't', "
        "'t')");
    exec(
        "INSERT INTO docs(id, kb_id, name, path, doc_type, status, searchable, updated_at) "
        "VALUES('" +
        doc_id + "', 'kb_1', '" + name + "', '/d/" + name +
        "', 'PDF', 'indexed', 1, '2025-01-01')");
    for (size_t i = 0; i < chunks.size(); ++i) {
      exec("INSERT INTO chunks(id, doc_id, kb_id, page, ord, text, tokens, created_at) VALUES('" +
           doc_id + "_c" + std::to_string(i) + "', '" + doc_id + "', 'kb_1', 1, " +
           std::to_string(i) + ", '" + chunks[i] + "', 5, 't')");
    }
  }

  ModelCfg model() const {
    ModelCfg m;
    m.provider = "openai";
    m.model = "gpt-4o-mini";
    m.endpoint = provider_.url("/v1");
    m.api_key = "sk-live-secret";
    m.temperature = 0.3;
    m.top_p = 1;
    return m;
  }

  std::unique_ptr<store::testing::StateFixture> fixture_;
  std::shared_ptr<store::AppState> state_;
  platform::FakeShell shell_;
  FakeProvider provider_;
  net::testing::FakeEnvironment environment_;
  net::testing::FakeSystemProxySource system_proxy_;
  net::ProxyResolver resolver_{environment_, system_proxy_};
  ProviderLimits limits_;
};

}  // namespace tess::llm::testing
