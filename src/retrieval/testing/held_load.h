// A vector load that stops after its first rows until the test lets it go on: its hooks
// (VectorLoadHooks) hold the loading thread inside the load, with its read under way, so a
// test can show what other work does meanwhile. Every wait has a limit, so a broken test
// fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "retrieval/vector_load.h"

namespace tess::retrieval::testing {

class HeldLoad {
 public:
  // The hooks of the load to hold; this object must outlive the load.
  VectorLoadHooks hooks() {
    return VectorLoadHooks{.on_rows = [this](size_t) {
      std::unique_lock lock(mu_);
      if (held_) return;  // held once, at the first rows
      held_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, kLimit, [&] { return released_; });
    }};
  }
  // True once the load is held.
  bool wait_held() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLimit, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  static constexpr std::chrono::seconds kLimit{30};
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace tess::retrieval::testing
