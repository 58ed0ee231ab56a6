// A notifier the test feeds by hand: the factory hands the test the watcher's channel, and
// can be told to fail at creation or at the watch.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "library/watcher/change_notifier.h"

namespace tess::library::testing {

class FedNotifiers {
 public:
  NotifierFactory factory() {
    return [this](std::shared_ptr<WatchChannel> sink) -> Result<std::unique_ptr<ChangeNotifier>> {
      std::lock_guard lock(mu_);
      if (init_error_) return Error::text(*init_error_);
      channel_ = sink;
      return std::unique_ptr<ChangeNotifier>(std::make_unique<Fed>(watch_error_));
    };
  }
  void fail_init(std::string message) { init_error_ = std::move(message); }
  void fail_watch(std::string message) { watch_error_ = std::move(message); }
  // The channel of the watcher started last.
  std::shared_ptr<WatchChannel> channel() {
    std::lock_guard lock(mu_);
    return channel_;
  }

 private:
  class Fed final : public ChangeNotifier {
   public:
    explicit Fed(std::optional<std::string> error) : error_(std::move(error)) {}
    Status watch(const std::filesystem::path&) override {
      if (error_) return Error::text(*error_);
      return ok_status();
    }

   private:
    std::optional<std::string> error_;
  };

  std::mutex mu_;
  std::optional<std::string> init_error_;
  std::optional<std::string> watch_error_;
  std::shared_ptr<WatchChannel> channel_;
};

}  // namespace tess::library::testing
