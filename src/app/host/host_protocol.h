// The line protocol of tessaloom-host, the headless host that serves command calls over
// standard input and output:
//   in:  {"id": <any JSON>, "cmd": "<name>", "args": <JSON value>}
//        {"id": <any JSON>, "cmd": "<name>", "bytes": "<base64>"}   (a raw byte payload)
//   out: {"id": <same>, "ok": <result JSON>} or {"id": <same>, "err": <error JSON value>}
//        {"event": "<name>", "payload": <JSON>}
// Every output line goes out whole, in the order it was queued, so lines never interleave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/invoke.h"

namespace tess::app {

struct HostRequest {
  Json id;  // null when the line carried none
  std::string cmd;
  // "args" (an empty object when missing) or the decoded "bytes"
  platform::InvokePayload payload;
};

// A line that is not a request: the error text, and the id when one could be read.
struct HostRequestError {
  Json id;
  std::string message;
};

// Parses one input line. Errors ("invalid_request: ..."): text that is not a JSON object,
// a missing or non-text "cmd", both "args" and "bytes", "bytes" that is not base64 text.
std::variant<HostRequest, HostRequestError> parse_host_request(std::string_view line);

// {"id":<id>,"ok":<json>} / {"id":<id>,"err":<json>}, without the line break.
std::string answer_line(const Json& id, const platform::InvokeAnswer& answer);
// {"event":"<name>","payload":<json>}, without the line break; `payload_json` is compact
// JSON text, put in as it is.
std::string event_line(std::string_view name, std::string_view payload_json);

// One input line is at most this long.
inline constexpr size_t kMaxLineBytes = 64u << 20;

// One line read by `LineReader`: its text without the line break, or, for a line past the
// limit, nothing but the flag (its bytes are read and dropped).
struct InputLine {
  std::string text;
  bool too_long = false;
};

// Splits bytes, as they come, into lines without ever holding much more than `max_bytes` of
// one (at most the bytes of one feed beyond it): the bytes of a line past the limit are
// dropped as they come, and the line is given as `too_long` once its line break (or the end)
// arrives, however its bytes were fed.
class LineSplitter {
 public:
  explicit LineSplitter(size_t max_bytes = kMaxLineBytes) : max_(max_bytes) {}
  void feed(std::string_view bytes);
  // Feeds what one read of `fd` gives (waiting when it has nothing yet); at the end of input
  // or on a read error it ends instead and returns false.
  bool feed_from(int fd);
  // No bytes follow: a last line without a line break counts as a line.
  void end() { end_ = true; }
  // The next whole line; nothing until more bytes come, and after end() once none is left.
  std::optional<InputLine> take();
  bool ended() const { return end_; }

 private:
  // Past the limit without a line break: the line's bytes are dropped from here on.
  void drop_past_the_limit();

  size_t max_;
  std::string buffer_;  // fed but not yet taken
  size_t scanned_ = 0;  // the bytes of buffer_ known to hold no line break
  bool dropping_ = false;
  bool end_ = false;
};

// False when `limit` passed without any input to read on `fd` (bytes or the end of input).
bool input_within(int fd, std::chrono::milliseconds limit);

// Reads lines from one file descriptor, as LineSplitter splits them.
class LineReader {
 public:
  explicit LineReader(int fd, size_t max_bytes = kMaxLineBytes) : fd_(fd), lines_(max_bytes) {}
  // The next line; nothing at the end of input or on a read error.
  std::optional<InputLine> next();

 private:
  int fd_;
  LineSplitter lines_;
};

// "invalid_request: the line is longer than 64 MiB".
std::string line_too_long_text();

// Writes whole lines to one file descriptor; safe from any thread. The lines go out on a
// thread of the writer's own: whatever was queued while it wrote goes out in its next write,
// so lines queued back to back (the events of one document, a group's "indexed" events) cost
// one write call between them instead of one each, and the threads that queue them never
// wait for the reader. A line queued while the thread sleeps wakes it and goes out at once;
// within kBurstWait of a write the thread looks again by itself, so the lines of a burst cost
// who queues them no wake-up call. Who queues waits only while more than kMaxQueuedBytes wait
// for a reader that lags. A failed write (the reader went away) is dropped: the host goes on
// serving what it has.
class LineWriter {
 public:
  static constexpr size_t kMaxQueuedBytes = size_t{8} << 20;
  // How long the thread, having written, waits for more lines before it sleeps until woken:
  // the longest a line queued right behind a write waits.
  static constexpr std::chrono::microseconds kBurstWait{100};

  explicit LineWriter(int fd);
  // Writes every line queued before it, then ends the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void write_line(std::string line);
  // A line somebody waits for, an answer: when nothing is queued or being written, the
  // calling thread writes it at once instead of waking the writer's thread, whose wake-up on
  // an idle processor would stand between the answer and its reader; otherwise it is queued
  // behind the others. The caller may then wait for a reader that lags, as the one thread
  // writing; lines queued meanwhile go out on the writer's thread after it.
  void write_answer(std::string line);
  // Returns once every line queued before the call has been written (or dropped); before
  // the process replaces itself.
  void flush();

 private:
  void write_queued();  // the thread's body
  // Queues `line` (with its line break) under `lock`, then unlocks it as wake_writer does.
  void queue(std::unique_lock<std::mutex>& lock, std::string line);
  // Unlocks `lock`, waking the thread when it sleeps with lines queued and nobody writing.
  void wake_writer(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable queued_cv_;   // lines queued, or the writer ends
  std::condition_variable written_cv_;  // the thread has written what it took
  std::string queued_;                  // whole lines, each with its line break
  uint64_t queued_lines_ = 0;
  uint64_t written_lines_ = 0;
  bool idle_ = true;        // the thread is not writing: it sleeps until a line is queued
  bool answering_ = false;  // a caller of write_answer writes its line; the thread waits
  bool napping_ = false;    // the thread has just written and looks again within kBurstWait
  bool ending_ = false;     // the thread ends once the queue is empty
  const int fd_;
  std::thread thread_;  // last: it starts once everything above is set
};

}  // namespace tess::app
