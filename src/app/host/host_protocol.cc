#include "app/host/host_protocol.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/json_line.h"
#include "base/json_writer.h"
#include "wrap/crypto/base64.h"

namespace tess::app {
namespace {

HostRequestError bad_request(Json id, std::string_view detail) {
  return HostRequestError{std::move(id), "invalid_request: " + std::string(detail)};
}

}  // namespace

std::variant<HostRequest, HostRequestError> parse_host_request(std::string_view line) {
  Result<Json> parsed = parse_json_line(line);
  if (!parsed.ok()) return bad_request(nullptr, parsed.error().message());
  Json& request = *parsed;
  const JsonReleaseAtExit release(request);
  if (!request.is_object()) return bad_request(nullptr, "a request is one JSON object");

  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return bad_request(std::move(id), "\"cmd\" must be the command name as a string");
  }
  const auto args = request.find("args");
  const auto bytes = request.find("bytes");
  if (args != request.end() && bytes != request.end()) {
    return bad_request(std::move(id), "a request carries \"args\" or \"bytes\", not both");
  }

  HostRequest out{std::move(id), cmd->get<std::string>(), Json::object()};
  if (bytes != request.end()) {
    if (!bytes->is_string()) return bad_request(std::move(out.id), "\"bytes\" must be base64 text");
    Result<std::vector<uint8_t>> decoded = crypto::base64_decode(bytes->get<std::string>());
    if (!decoded.ok()) {
      return bad_request(std::move(out.id), "\"bytes\": " + decoded.error().message());
    }
    out.payload = std::move(decoded).value();
  } else if (args != request.end()) {
    out.payload = std::move(*args);
  }
  return out;
}

void LineSplitter::feed(std::string_view bytes) {
  if (dropping_) {
    // Only the line break that ends the dropped line, and what follows it, are kept.
    const size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl);
  }
  buffer_.append(bytes);
  drop_past_the_limit();
}

void LineSplitter::drop_past_the_limit() {
  if (!dropping_ && buffer_.size() > max_ && buffer_.find('\n', scanned_) == std::string::npos) {
    dropping_ = true;
    buffer_.clear();
    scanned_ = 0;
  }
}

std::optional<InputLine> LineSplitter::take() {
  InputLine line;
  const size_t nl = buffer_.find('\n', scanned_);
  if (nl == std::string::npos) {
    scanned_ = buffer_.size();
    drop_past_the_limit();  // what is left after the lines taken may be past it already
    if (!end_ || (buffer_.empty() && !dropping_)) return std::nullopt;
    line.too_long = dropping_;
    if (!dropping_) line.text = std::move(buffer_);
    buffer_.clear();
  } else {
    // However its bytes came, in one read or many, a line past the limit is too long.
    line.too_long = dropping_ || nl > max_;
    if (!line.too_long) line.text.assign(buffer_, 0, nl);
    buffer_.erase(0, nl + 1);
  }
  scanned_ = 0;
  dropping_ = false;
  return line;
}

bool LineSplitter::feed_from(int fd) {
  char chunk[64 * 1024];
  ssize_t n;
  do {
    n = ::read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    end();
    return false;
  }
  feed(std::string_view(chunk, static_cast<size_t>(n)));
  return true;
}

std::optional<InputLine> LineReader::next() {
  while (true) {
    if (std::optional<InputLine> line = lines_.take()) return line;
    if (lines_.ended()) return std::nullopt;
    lines_.feed_from(fd_);
  }
}

bool input_within(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, static_cast<int>(limit.count()));
  } while (n < 0 && errno == EINTR);
  // A poll that fails leaves the answer to the read that follows.
  return n != 0;
}

std::string line_too_long_text() {
  return "invalid_request: the line is longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB";
}

std::string answer_line(const Json& id, const platform::InvokeAnswer& answer) {
  std::string line;
  // The line break the writer adds fits as well, so the line is never copied to grow.
  line.reserve(answer.json.size() + 64);
  line += "{\"id\":";
  line += json_text(id);
  line += answer.ok ? ",\"ok\":" : ",\"err\":";
  line += answer.json;
  line += '}';
  return line;
}

std::string event_line(std::string_view name, std::string_view payload_json) {
  std::string line;
  // The line break the writer adds fits as well, so the line is never copied to grow.
  line.reserve(name.size() + payload_json.size() + 32);
  line += "{\"event\":";
  append_json_string(line, name);
  line += ",\"payload\":";
  line += payload_json;
  line += '}';
  return line;
}

namespace {

// Writes every byte unless the descriptor fails (the reader went away).
void write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd), thread_([this] { write_queued(); }) {}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  queued_cv_.notify_one();
  thread_.join();
}

void LineWriter::write_line(std::string line) {
  line.push_back('\n');
  std::unique_lock lock(mu_);
  queue(lock, std::move(line));
}

void LineWriter::queue(std::unique_lock<std::mutex>& lock, std::string line) {
  // A reader that lags holds back who queues, not the memory of the whole host.
  written_cv_.wait(lock, [&] { return queued_.size() < kMaxQueuedBytes; });
  if (queued_.empty()) {
    queued_.swap(line);
  } else {
    queued_ += line;
  }
  ++queued_lines_;
  wake_writer(lock);
}

void LineWriter::wake_writer(std::unique_lock<std::mutex>& lock) {
  // A thread that is writing finds the queue when it comes back, one that has just written
  // looks again within kBurstWait, and an answer being written wakes the thread itself once
  // it is out: only a thread asleep for good with nobody writing is woken.
  const bool wake = idle_ && !napping_ && !answering_ && (!queued_.empty() || ending_);
  lock.unlock();
  if (wake) queued_cv_.notify_one();
}

void LineWriter::write_answer(std::string line) {
  line.push_back('\n');
  std::unique_lock lock(mu_);
  if (!queued_.empty() || !idle_ || answering_) return queue(lock, std::move(line));
  answering_ = true;
  const uint64_t lines = ++queued_lines_;
  lock.unlock();
  write_all(fd_, line);
  lock.lock();
  answering_ = false;
  written_lines_ = lines;
  written_cv_.notify_all();
  wake_writer(lock);  // for the lines queued while this one was written
}

void LineWriter::flush() {
  std::unique_lock lock(mu_);
  const uint64_t until = queued_lines_;
  written_cv_.wait(lock, [&] { return written_lines_ >= until; });
}

void LineWriter::write_queued() {
  std::string batch;
  bool just_wrote = false;
  std::unique_lock lock(mu_);
  while (true) {
    // Queued lines wait while an answer is written, so that they follow it.
    const auto ready = [&] { return !answering_ && (!queued_.empty() || ending_); };
    if (queued_.empty() || answering_) {
      if (queued_.empty() && ending_) return;
      idle_ = true;
      // After a write the next line of a burst is usually a few microseconds away: the
      // thread looks again on its own, so that who queues it needs no wake-up call.
      if (just_wrote) {
        just_wrote = false;
        napping_ = true;
        queued_cv_.wait_for(lock, kBurstWait, ready);
        napping_ = false;
        continue;
      }
      queued_cv_.wait(lock, ready);
      continue;
    }
    idle_ = false;
    just_wrote = true;
    batch.clear();
    batch.swap(queued_);
    const uint64_t lines = queued_lines_;
    lock.unlock();
    write_all(fd_, batch);
    lock.lock();
    written_lines_ = lines;
    written_cv_.notify_all();
  }
}

}  // namespace tess::app
