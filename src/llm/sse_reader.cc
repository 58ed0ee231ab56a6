/*
 * Turns raw body bytes into one `ProviderOutcome`. `on_chunk` collects bytes and cuts them into
 * lines, `handle_line` parses the data lines, and the handler for the configured format updates
 * `outcome_`. A set `failure_` or `outcome_.stopped` is final: from then on `on_chunk` and
 * `on_wait` return false and change nothing. Reaching `done_` does not end the read, because usage
 * may still follow. `finish()` comes last and decides whether the gathered state is a success.
 */
#include "llm/sse_reader.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace tess::llm {
namespace {

// Takes a count and not a text, so that reasoning arriving in many pieces is rounded once: three
// pieces of one character give ceil(1.65) = 2, not 3.
int64_t estimate_from_count(uint64_t chars) {
  const double product = std::ceil(static_cast<double>(chars) * 0.55);
  // 2^63 as a double is the first value past the int64 range.
  if (product >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(product);
}

// One event: strict JSON (nothing after the value), at most 128 levels deep; nothing when
// it does not parse.
std::optional<Json> parse_event(std::string_view payload) {
  Result<Json> value = parse_json(payload);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

// The value at a JSON pointer of plain tokens ("/choices/0/delta/content"); array indexes
// are decimal digits. Nothing when a step is missing or of another type.
const Json* at_pointer(const Json& value, std::string_view pointer) {
  // Each round takes one token and leaves the rest with its leading slash: "/choices/0/delta"
  // yields "choices" and leaves "/0/delta". An empty pointer returns the value itself.
  const Json* node = &value;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);
    const size_t slash = pointer.find('/');
    const std::string_view token = pointer.substr(0, slash);
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    if (node->is_object()) {
      const auto it = node->find(std::string(token));
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      size_t index = 0;
      // At most nine digits keeps the index below 10^9, so the sum below cannot overflow.
      if (token.empty() || token.size() > 9) return nullptr;
      for (const char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<size_t>(c - '0');
      }
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

// The result points into `value` and is valid only as long as that event lives.
const std::string* string_at(const Json& value, std::string_view pointer) {
  const Json* found = at_pointer(value, pointer);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A JSON integer within the int64 range.
std::optional<int64_t> count_value(const Json* value) {
  // Null is accepted so that the result of a lookup can be passed in unchecked.
  if (value == nullptr) return std::nullopt;
  // `is_number_integer` is also true for unsigned values, which need the range check below. A
  // fraction such as 1.5 matches neither branch and gives nothing.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    const uint64_t n = value->get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(n);
    }
  }
  return std::nullopt;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Keeps the old value when the new one is missing or unusable, so a later event without a count
// does not erase an earlier one.
void set_count(int64_t& target, const Json* value) {
  if (const std::optional<int64_t> n = count_value(value)) target = *n;
}

std::string trim_carriage_returns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

int64_t estimate_tokens(std::string_view text) { return estimate_from_count(count_chars(text)); }

SseReader::SseReader(SseReaderConfig config)
    : config_(config), deadline_(config.start + config.first_token_wait) {}

bool SseReader::deadline_passed(Clock::time_point now) const {
  // Once content has come the deadline no longer applies. The exact moment of the deadline already
  // counts as passed.
  return !first_content_ && now >= deadline_;
}

void SseReader::fail(std::string text) {
  // The first failure wins.
  if (!failure_) failure_ = std::move(text);
}

bool SseReader::on_chunk(std::string_view bytes) {
  if (failure_ || outcome_.stopped) return false;
  if (config_.cancel != nullptr && config_.cancel->load()) {
    outcome_.stopped = true;
    return false;
  }
  // Lines end at a line feed byte, which never occurs inside a multi-byte UTF-8 sequence,
  // so decoding each whole line equals decoding the body in one piece.
  line_buffer_.append(bytes);
  size_t begin = 0;
  for (size_t lf = line_buffer_.find('\n', begin); lf != std::string::npos;
       lf = line_buffer_.find('\n', begin)) {
    // Makes a decoded copy of the line, cut before its line feed.
    const std::string line = utf8_lossy_per_byte(
        trim_carriage_returns(std::string_view(line_buffer_).substr(begin, lf - begin)));
    begin = lf + 1;
    handle_line(line);
    // The rest of the chunk is dropped. The buffer is left as it is, since no later chunk will be
    // read.
    if (failure_) return false;
  }
  // Erased once after the loop, not for each line, so a chunk of many short lines does not shift
  // the buffer again and again.
  line_buffer_.erase(0, begin);
  // The next wait is about to begin: a deadline already past fails the read now.
  return on_wait(Clock::now());
}

bool SseReader::on_wait(Clock::time_point now) {
  if (failure_ || outcome_.stopped) return false;
  // A stop while the model is silent (thinking, slow, stalled) ends the read now, not with
  // the next piece.
  if (config_.cancel != nullptr && config_.cancel->load()) {
    outcome_.stopped = true;
    return false;
  }
  if (deadline_passed(now)) {
    fail("first_token_timeout: no content delta within " +
         std::to_string(config_.first_token_timeout_seconds) + "s (headers received)");
    return false;
  }
  return true;
}

void SseReader::handle_line(std::string_view line) {
  // The prefix must open the line in lower case. Event names, ids and comment lines are passed
  // over here.
  if (!line.starts_with("data:")) return;
  const std::string_view payload = trim_white_space(line.substr(5));
  if (payload.empty()) return;
  // Tested before parsing because this marker is not JSON.
  if (payload == "[DONE]") {
    done_ = true;
    return;
  }
  const std::optional<Json> event = parse_event(payload);
  if (!event) return;
  if (config_.format == EventFormat::kOpenAi) {
    handle_openai(*event);
  } else {
    handle_anthropic(*event);
  }
}

void SseReader::content_piece(const std::string& piece) {
  // An empty piece also counts as first content and ends the deadline.
  if (!first_content_) {
    first_content_ = true;
    outcome_.first_token_ms = internal::millis_since(config_.start);
  }
  outcome_.content += piece;
  // Runs on the reading thread, so a slow handler delays the next chunk.
  if (config_.on_delta != nullptr && *config_.on_delta) (*config_.on_delta)(piece);
}

void SseReader::count_reasoning(const std::string& text) { reasoning_chars_ += count_chars(text); }

// The members are independent: one event may carry content, a finish reason and usage together,
// and all are taken.
void SseReader::handle_openai(const Json& event) {
  if (const std::string* reasoning = string_at(event, "/choices/0/delta/reasoning_content")) {
    // The second name is read only when the first is absent, so text sent under both is counted
    // once.
    count_reasoning(*reasoning);
  } else if (const std::string* alt = string_at(event, "/choices/0/delta/reasoning")) {
    count_reasoning(*alt);
  }
  if (const std::string* content = string_at(event, "/choices/0/delta/content")) {
    content_piece(*content);
  }
  if (const std::string* finish = string_at(event, "/choices/0/finish_reason")) {
    outcome_.finish_reason = *finish;
    done_ = true;
  }
  // Servers may send a null `usage` in chunks before the last.
  if (const Json* usage = member(event, "usage"); usage != nullptr && !usage->is_null()) {
    set_count(outcome_.prompt_tokens, member(*usage, "prompt_tokens"));
    set_count(outcome_.completion_tokens, member(*usage, "completion_tokens"));
    const Json* details = member(*usage, "completion_tokens_details");
    const Json* nested = details != nullptr ? member(*details, "reasoning_tokens") : nullptr;
    // The nested count is preferred; the flat one serves only when the nested one is missing or no
    // integer.
    if (count_value(nested)) {
      set_count(outcome_.reasoning_tokens, nested);
    } else {
      set_count(outcome_.reasoning_tokens, member(*usage, "reasoning_tokens"));
    }
  }
  // An error whose message is not a string is ignored and the read goes on.
  if (const Json* error = member(event, "error")) {
    if (const Json* message = member(*error, "message");
        message != nullptr && message->is_string()) {
      fail(message->get<std::string>());
    }
  }
}

void SseReader::handle_anthropic(const Json& event) {
  const Json* type_value = member(event, "type");
  if (type_value == nullptr || !type_value->is_string()) return;
  const std::string& type = type_value->get_ref<const std::string&>();
  if (type == "message_start") {
    set_count(outcome_.prompt_tokens, at_pointer(event, "/message/usage/input_tokens"));
  } else if (type == "content_block_delta") {
    if (const std::string* thinking = string_at(event, "/delta/thinking")) {
      count_reasoning(*thinking);
    }
    if (const std::string* text = string_at(event, "/delta/text")) content_piece(*text);
  } else if (type == "message_delta") {
    set_count(outcome_.completion_tokens, at_pointer(event, "/usage/output_tokens"));
    if (const std::string* stop = string_at(event, "/delta/stop_reason")) {
      // Renamed so that a spent token budget has the same name in both formats.
      outcome_.finish_reason = *stop == "max_tokens" ? std::string("length") : *stop;
    }
  } else if (type == "message_stop") {
    // A stop reason alone does not complete this format; only this event does.
    done_ = true;
  } else if (type == "error") {
    const std::string* message = string_at(event, "/error/message");
    fail(message != nullptr ? *message : std::string("unknown anthropic error"));
  }
}

Result<ProviderOutcome> SseReader::finish() {
  if (failure_) return Error::text(*failure_);
  // A last line without its line feed is never handled, even if it holds "[DONE]".
  line_buffer_.clear();
  if (!done_ && !outcome_.stopped) {
    return Error::text("stream_interrupted: provider closed the stream before completion");
  }
  // A reported 0 is treated like a missing count.
  if (outcome_.completion_tokens == 0)
    outcome_.completion_tokens = estimate_tokens(outcome_.content);
  if (outcome_.reasoning_tokens == 0 && reasoning_chars_ > 0) {
    outcome_.reasoning_tokens = estimate_from_count(reasoning_chars_);
  }
  return outcome_;
}

}  // namespace tess::llm
