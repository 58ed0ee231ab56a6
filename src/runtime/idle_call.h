// A call made once its subject has been left alone for a while, such as giving back the
// memory a model keeps from one use for the next: work that follows work keeps the memory,
// and a program that goes idle gives it back a few seconds later.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "runtime/runtime.h"

namespace tess::runtime {

// How long the embedding and OCR models keep their working memory after their last use.
inline constexpr std::chrono::milliseconds kModelMemoryIdle{5000};

class IdleCall {
 public:
  // `call` runs on a blocking worker of the runtime passed to schedule(); it must not throw.
  IdleCall(std::chrono::milliseconds delay, std::function<void()> call);

  // The call comes `delay` after the last schedule() or postpone(). One waiting task serves
  // any number of them; a runtime that shuts down drops the call. Thread-safe.
  void schedule(Runtime& runtime);
  // Moves a scheduled call back to `delay` from now; without one it does nothing.
  void postpone();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tess::runtime
