#include "platform/invoke.h"

#include <utility>

#include "base/json.h"
#include "base/json_line.h"
#include "base/json_writer.h"

namespace tess::platform {

InvokePayload::InvokePayload() : args_(std::make_unique<Json>(Json::object())) {}
InvokePayload::InvokePayload(Json args) : args_(std::make_unique<Json>(std::move(args))) {}
InvokePayload::InvokePayload(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
InvokePayload::InvokePayload(InvokePayload&& other) noexcept = default;
InvokePayload& InvokePayload::operator=(InvokePayload&& other) noexcept {
  if (this != &other) {
    if (args_) release_json(*args_);
    args_ = std::move(other.args_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}
// A request of a million values must not end the process when memory runs short as it is
// freed.
InvokePayload::~InvokePayload() {
  if (args_) release_json(*args_);
}

InvokeResponder& InvokeResponder::operator=(InvokeResponder&& other) noexcept {
  if (this != &other) {
    if (sink_) reject(kUnansweredMessage);
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

InvokeResponder::~InvokeResponder() {
  if (sink_) reject(kUnansweredMessage);
}

void InvokeResponder::resolve(std::string result_json) {
  send(InvokeAnswer{true, std::move(result_json)});
}

void InvokeResponder::reject(std::string_view message) {
  std::string json;
  append_json_string(json, message);
  send(InvokeAnswer{false, std::move(json)});
}

void InvokeResponder::send(InvokeAnswer answer) {
  if (!sink_) return;
  // Cleared before the call so that an answer from inside the sink cannot repeat it.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(answer));
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace tess::platform
