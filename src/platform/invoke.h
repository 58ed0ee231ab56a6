// One command call from the interface as the shell hands it to the dispatcher: the command
// name, its arguments (a JSON value or a raw byte payload) and the one-shot answer channel
// that settles the page's promise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace tess::platform {

// What reaches the page: on success the JSON text of the result, on failure the JSON text
// of the rejection value (for commands always a JSON string).
struct InvokeAnswer {
  bool ok = false;
  std::string json;
};

// Answers a call once. Later answers are dropped, and a responder destroyed without having
// answered rejects the call, so the page's promise always settles exactly once. Move-only;
// used by one thread at a time.
class InvokeResponder {
 public:
  using Sink = std::function<void(InvokeAnswer)>;

  InvokeResponder() = default;
  explicit InvokeResponder(Sink sink) : sink_(std::move(sink)) {}
  InvokeResponder(InvokeResponder&& other) noexcept : sink_(std::move(other.sink_)) {
    other.sink_ = nullptr;
  }
  InvokeResponder& operator=(InvokeResponder&& other) noexcept;
  InvokeResponder(const InvokeResponder&) = delete;
  InvokeResponder& operator=(const InvokeResponder&) = delete;
  ~InvokeResponder();

  // `result_json` must be one compact JSON value.
  void resolve(std::string result_json);
  // Rejects with `message` as a JSON string.
  void reject(std::string_view message);

  bool answered() const { return !sink_; }

 private:
  void send(InvokeAnswer answer);

  Sink sink_;
};

// The rejection text of a destroyed, unanswered responder.
inline constexpr std::string_view kUnansweredMessage = "command ended without an answer";

// What a call carries: its JSON arguments (an empty object when it sent none) or a raw byte
// payload. The JSON value is held behind a pointer, so the headers that pass calls along
// need only the JSON library's names. Move-only.
class InvokePayload {
 public:
  InvokePayload();
  InvokePayload(Json args);                   // NOLINT(google-explicit-constructor)
  InvokePayload(std::vector<uint8_t> bytes);  // NOLINT(google-explicit-constructor)
  InvokePayload(InvokePayload&& other) noexcept;
  InvokePayload& operator=(InvokePayload&& other) noexcept;
  ~InvokePayload();

  bool has_bytes() const { return args_ == nullptr; }
  // Only when !has_bytes().
  const Json& args() const { return *args_; }
  // Only when has_bytes().
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::unique_ptr<Json> args_;
  std::vector<uint8_t> bytes_;
};

struct Invoke {
  std::string name;
  InvokePayload payload;
  InvokeResponder responder;

  bool has_bytes() const { return payload.has_bytes(); }
  // Only when !has_bytes().
  const Json& args() const { return payload.args(); }
};

// The shell's rejection of a name no command matches: "Command {name} not found".
std::string command_not_found(std::string_view name);

}  // namespace tess::platform
