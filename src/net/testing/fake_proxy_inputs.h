// Fixed inputs for proxy resolution in tests: an environment made of a table, and a system
// proxy source that answers with given values and counts how often it was asked.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/environment.h"
#include "net/system_proxy.h"

namespace tess::net::testing {

class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values)
      : values_(values) {}

  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }

  std::optional<std::string> get(std::string_view name) const override {
    const auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

class FakeSystemProxySource final : public SystemProxySource {
 public:
  std::optional<InternetSettings> settings;
  std::optional<std::string> report;
  std::atomic<int> settings_reads = 0;
  std::atomic<int> report_runs = 0;

  std::optional<InternetSettings> internet_settings() override {
    ++settings_reads;
    return settings;
  }
  std::optional<std::string> winhttp_report() override {
    ++report_runs;
    return report;
  }
};

}  // namespace tess::net::testing
