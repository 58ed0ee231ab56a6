#include "runtime/idle_call.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace tess::runtime {

struct IdleCall::State {
  std::chrono::milliseconds delay;
  std::function<void()> call;
  std::mutex mu;
  uint64_t touches = 0;  // schedule() and postpone() calls so far
  bool waiting = false;  // a task waits to make the call
};

IdleCall::IdleCall(std::chrono::milliseconds delay, std::function<void()> call)
    : state_(std::make_shared<State>()) {
  state_->delay = delay;
  state_->call = std::move(call);
}

void IdleCall::schedule(Runtime& runtime) {
  {
    std::lock_guard lock(state_->mu);
    ++state_->touches;
    if (state_->waiting) return;
    state_->waiting = true;
  }
  // The task owns the state, so it may outlive this object; the runtime outlives its tasks.
  runtime.spawn_blocking([state = state_, &runtime] {
    while (true) {
      uint64_t seen = 0;
      {
        std::lock_guard lock(state->mu);
        seen = state->touches;
      }
      const bool slept = runtime.sleep_for(state->delay);
      {
        std::lock_guard lock(state->mu);
        if (slept && state->touches != seen) continue;
        state->waiting = false;
      }
      if (slept) state->call();
      return;
    }
  });
}

void IdleCall::postpone() {
  std::lock_guard lock(state_->mu);
  if (state_->waiting) ++state_->touches;
}

}  // namespace tess::runtime
