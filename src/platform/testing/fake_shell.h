// A headless shell for tests: it records every event and window operation, lets a test
// wait for an event without sleeping, and owns a runtime whose tasks it joins before the
// recorded state goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "platform/headless/headless_shell.h"

namespace tess::platform::testing {

// Defined in recorded_event.h, which a test that reads the recorded events includes.
struct RecordedEvent;

namespace internal {
// Held as the first base, so the runtime exists before the shell that points to it and is
// destroyed after it.
struct OwnedRuntime {
  runtime::Runtime owned_runtime;
};
}  // namespace internal

class FakeShell : private internal::OwnedRuntime, public HeadlessShell {
 public:
  explicit FakeShell(std::filesystem::path resource_dir = {},
                     std::deque<DialogAnswer> dialog_script = {});
  ~FakeShell() override;

  // Called on the emitting thread for every event before it is recorded, outside the
  // shell's lock, so it may act on the event synchronously. Set it before anything emits.
  using EventHook = std::function<void(std::string_view name, const Json& payload)>;
  void set_event_hook(EventHook hook) { hook_ = std::move(hook); }

  std::vector<RecordedEvent> events() const;
  // The payloads of the recorded events of that name, in order.
  std::vector<Json> payloads(std::string_view name) const;
  // The payload of the first recorded event of that name not yet returned by an earlier
  // wait, waiting up to `timeout` for it to arrive.
  std::optional<Json> wait_for_event(std::string_view name, std::chrono::milliseconds timeout);
  std::vector<std::string> window_ops() const;

 protected:
  void on_window_op(std::string_view op, bool asked) override;

 private:
  void record_event(std::string_view name, std::string_view payload_json);

  EventHook hook_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<bool> taken_;  // per event: already returned by wait_for_event
  std::vector<std::string> window_ops_;
};

}  // namespace tess::platform::testing
