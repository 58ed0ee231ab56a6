// The fixture of the chat-flow tests: the test state, a knowledge base with one indexed document
// whose chunks the keyword search finds, a recording shell, a scripted provider on loopback, and a
// proxy resolver over an empty environment so the diagnostics line does not depend on the machine's
// proxy settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/provider_call.h"
#include "llm/testing/fake_provider.h"
#include "net/proxy.h"
#include "net/testing/fake_proxy_inputs.h"
#include "platform/testing/fake_shell.h"
#include "store/testing/test_state.h"

namespace tess::llm::testing {

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override { open_state(""); }

  // A fresh test state, so a table of cases can start each case over.
  void open_state(const std::string& gateway_url) {
    test_state_ = std::make_unique<store::testing::TestState>(
        store::testing::TestStateOptions{.gateway_url = gateway_url});
    limits_.backoff_step = std::chrono::milliseconds(5);
  }

  store::AppState& state() { return test_state_->state(); }

  void exec(const std::string& sql) { test_state_->exec(sql); }
  template <typename... Args>
  std::vector<std::string> column(const std::string& sql, const Args&... args) {
    return test_state_->column(sql, args...);
  }
  void set_setting(const std::string& key, const std::string& value) {
    test_state_->set_setting(key, value);
  }

  // "kb_1" with the document "report.pdf" and its chunks.
  void add_document(const std::vector<std::string>& chunks, const std::string& name = "report.pdf",
                    const std::string& doc_id = "doc_1") {
    test_state_->run(
        "INSERT OR IGNORE INTO kbs(id, name, created_at, updated_at) VALUES('kb_1', 'KB', 't', "
        "'t')");
    test_state_->add_doc({.id = doc_id,
                          .kb_id = "kb_1",
                          .path = "/d/" + name,
                          .doc_type = "PDF",
                          .updated_at = "2025-01-01",
                          .searchable = 1});
    for (size_t i = 0; i < chunks.size(); ++i) {
      test_state_->add_chunk({.id = doc_id + "_c" + std::to_string(i),
                              .doc_id = doc_id,
                              .kb_id = "kb_1",
                              .ord = static_cast<int64_t>(i),
                              .text = chunks[i],
                              .tokens = 5,
                              .created_at = "t"});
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

  std::unique_ptr<store::testing::TestState> test_state_;
  platform::testing::FakeShell shell_;
  FakeProvider provider_;
  net::testing::FakeEnvironment environment_;
  net::testing::FakeSystemProxySource system_proxy_;
  net::ProxyResolver resolver_{environment_, system_proxy_};
  ProviderLimits limits_;
};

}  // namespace tess::llm::testing
