/*
 * Keeps a log of what the shell emits, for test threads to read or wait on. Events enter through
 * the on_event callback given to HeadlessShell, are parsed once and appended under mu_, and a
 * notify then wakes the waiters. Readers get copies, so what they hold does not change as more
 * events arrive. events_ and taken_ grow together under one lock, so an index is valid in both.
 */
#include "platform/testing/fake_shell.h"

#include "base/json.h"
#include "base/json_writer.h"
#include "platform/testing/recorded_event.h"

namespace tess::platform::testing {
FakeShell::FakeShell(std::filesystem::path resource_dir, std::deque<DialogAnswer> dialog_script)
    : HeadlessShell(HeadlessOptions{
          .resource_dir = std::move(resource_dir),
          .on_event = [this](std::string_view name,
                             std::string_view payload_json) { record_event(name, payload_json); },
          .runtime = &owned_runtime,
          .dialog_script = std::move(dialog_script),
      }) {}

FakeShell::~FakeShell() {
  // Tasks may still emit events or answer calls: join them while everything is alive.
  owned_runtime.shutdown();
}

void FakeShell::record_event(std::string_view name, std::string_view payload_json) {
  // The shells emit only JSON they wrote themselves.
  Json payload = parse_json(payload_json).value();
  // The hook may call events() itself because mu_ is not held yet, but this event is not in that
  // list. It also has to run before the payload is moved into the log.
  if (hook_) hook_(name, payload);
  {
    std::lock_guard lock(mu_);
    events_.push_back(
        RecordedEvent{std::string(name), std::move(payload), std::string(payload_json)});
    taken_.push_back(false);
  }
  cv_.notify_all();
}

std::vector<RecordedEvent> FakeShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Json> FakeShell::payloads(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  for (const RecordedEvent& e : events_) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

std::optional<Json> FakeShell::wait_for_event(std::string_view name,
                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<Json> found;
  // The predicate runs under mu_ and once before any sleep, so an event recorded earlier is found
  // at once. With two unclaimed events of one name, the first wait takes the older and the next
  // wait the newer. On a timeout nothing is claimed and the result is empty.
  cv_.wait_for(lock, timeout, [&] {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (!taken_[i] && events_[i].name == name) {
        taken_[i] = true;
        found = events_[i].payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

void FakeShell::on_window_op(std::string_view op, bool /*asked*/) {
  std::lock_guard lock(mu_);
  window_ops_.emplace_back(op);
}

std::vector<std::string> FakeShell::window_ops() const {
  std::lock_guard lock(mu_);
  return window_ops_;
}

}  // namespace tess::platform::testing
